#pragma once
// The one policy every update address passes: HTTPS only, no user
// information, and a host on the update service's allow-list.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::updater {

// An address as the HTTP client parses it: scheme and domain in lower case,
// user name and password apart.
struct ParsedUrl {
  std::string scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;
  std::string text;  // the whole address, normalised
};

// Parses with the HTTP client's URL parser; the error is the parser's message.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

enum class PolicyRefusal { scheme, user_information, host, too_many_redirects };

std::string_view refusal_text(PolicyRefusal reason);

using HostList = std::shared_ptr<const std::vector<std::string>>;

// Splits at ",", trims white space around each piece and drops empty pieces.
std::vector<std::string> split_host_list(std::string_view text, char separator = ',');

// Nothing when allowed.
std::optional<PolicyRefusal> url_policy_check(const ParsedUrl& url, const std::vector<std::string>& allowed_hosts,
                                              bool allow_plain_http);

}  // namespace zidivar_lib::updater

namespace zidivar_lib::updater {

// Whether a redirect may be followed, given how many URLs the request has
// visited so far (the requested one included): at most 4 redirects are
// followed and each target passes the policy; nothing when allowed.
std::optional<PolicyRefusal> update_redirect_policy(const ParsedUrl& target, std::size_t visited,
                                                    const std::vector<std::string>& allowed_hosts,
                                                    bool allow_plain_http);

}  // namespace zidivar_lib::updater
