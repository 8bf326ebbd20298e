#pragma once
// Serving the embedded web UI to the windows. Pages are served under our own
// scheme and host; that pair is their origin ('self'). This part knows nothing
// of WebKit: the shell's scheme handler hands it the request and sends back
// what it answers.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/invocation.h"

namespace zidivar_lib::shell_config {

inline constexpr std::string_view page_scheme = "zidivar";
inline constexpr std::string_view page_host = "localhost";
// "zidivar://localhost": the origin every window's pages share.
std::string page_origin();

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

}  // namespace zidivar_lib::shell_config
