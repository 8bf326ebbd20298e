#pragma once
// Serving the embedded web UI to the windows. Pages are served under our own
// scheme and host; that pair is their origin ('self'). This part knows nothing
// of WebKit: the shell's scheme handler hands it the request and sends back
// what it answers.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/invocation.h"
#include "shell_config/assets.h"

namespace zidivar_lib::shell_config {

inline constexpr std::string_view page_scheme = "zidivar";
inline constexpr std::string_view page_host = "localhost";
// "zidivar://localhost": the origin every window's pages share.
std::string page_origin();

// Texts a page may carry where a per-load nonce belongs, for example
// <style nonce="__ZIDIVAR_STYLE_NONCE__">. Every occurrence in a served page is
// replaced by a fresh random 64-bit number in decimal, and "'nonce-<number>'"
// joins script-src (or style-src) of that response's policy.
inline constexpr std::string_view script_nonce_placeholder = "__ZIDIVAR_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__ZIDIVAR_STYLE_NONCE__";

struct AssetResponse {
  int status = 200;
  std::string content_type;                                  // also present in `headers`
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type, Content-Security-Policy …
  Bytes body;
};

// Answers a request for `uri` under the page scheme (the full address, or its
// path with any query and fragment): lookup order, media type, the security
// policy with script hashes and per-load nonces, 500 with the error as text.
AssetResponse serve_asset(std::string_view uri);

// Where nonces come from; an error text fails the request.
using NonceSource = std::function<std::expected<std::uint64_t, std::string>()>;

// A random number from the system's entropy source (getrandom).
std::expected<std::uint64_t, std::string> system_nonce();

// serve_asset over a given table and nonce source.
AssetResponse serve_asset_from(const AssetTable& table, std::string_view uri, const NonceSource& next_nonce);

// The media type of a file, from its extension; "application/octet-stream" when unknown.
std::string_view media_type(std::string_view path);

}  // namespace zidivar_lib::shell_config
