/*
 * Breaks address text into parts with libcurl's URL parser and judges those parts by scheme, user
 * information and host. The check takes a ParsedUrl, so text goes through parse_url first; a
 * redirect target meets the same check once the number of visited URLs is within its limit. An
 * empty optional means allowed, and a refusal names the first rule that failed.
 */
#include "updater/url_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "lib/curl_url.h"
#include "lib/log.h"

namespace zidivar_lib::updater {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
  // hence the unsigned char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::unexpected(std::string("out of memory"));
  // libcurl needs a null-terminated string, which a string_view does not promise.
  const std::string owned(text);
  // The flag lets schemes that libcurl does not support parse too, so the policy can refuse them
  // by scheme.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  ParsedUrl parsed;
  parsed.scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  parsed.user = url_part(url.get(), CURLUPART_USER);
  parsed.password = url_part(url.get(), CURLUPART_PASSWORD);
  if (auto host = url_part(url.get(), CURLUPART_HOST); host && !host->empty()) parsed.host = ascii_lower(*host);
  parsed.text = url_part(url.get(), CURLUPART_URL).value_or(owned);
  return parsed;
}

std::string_view refusal_text(PolicyRefusal reason) {
  switch (reason) {
    case PolicyRefusal::scheme: return "the URL is not https";
    case PolicyRefusal::user_information: return "the URL carries userinfo";
    case PolicyRefusal::host: return "the host is not on the updater's allow-list";
    case PolicyRefusal::too_many_redirects: return "too many redirects";
  }
  return "the URL is not https";
}

std::vector<std::string> split_host_list(std::string_view text, char separator) {
  std::vector<std::string> hosts;
  std::size_t start = 0;
  // For "a, ,b" the pieces are "a", " " and "b"; the middle one trims to nothing and is dropped.
  // The last piece sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) hosts.emplace_back(piece);
    start = end + 1;
  }
  return hosts;
}

std::optional<PolicyRefusal> url_policy_check(const ParsedUrl& url, const std::vector<std::string>& allowed_hosts,
                                              bool allow_plain_http) {
  if (url.scheme != "https" && !(allow_plain_http && url.scheme == "http")) return PolicyRefusal::scheme;
  // An empty user name passes, but a password refuses the address even when it is empty.
  if ((url.user && !url.user->empty()) || url.password) return PolicyRefusal::user_information;
  if (!url.host) return PolicyRefusal::host;
  const std::string host = ascii_lower(*url.host);
  for (const std::string& entry : allowed_hosts) {
    const std::string allowed = ascii_lower(entry);
    if (!allowed.empty() && allowed.front() == '.') {
      // An entry with a leading dot covers subdomains only: ".example.com" admits "a.example.com"
      // but neither "example.com" nor "badexample.com".
      if (host.size() > allowed.size() && host.ends_with(allowed)) return std::nullopt;
    } else if (host == allowed) {
      return std::nullopt;
    }
  }
  return PolicyRefusal::host;
}

std::optional<PolicyRefusal> update_redirect_policy(const ParsedUrl& target, std::size_t visited,
                                                    const std::vector<std::string>& allowed_hosts,
                                                    bool allow_plain_http) {
  // A fifth redirect arrives with visited at 5 and is refused before its address is looked at.
  std::optional<PolicyRefusal> refusal = visited <= 4 ? url_policy_check(target, allowed_hosts, allow_plain_http)
                                                      : std::optional(PolicyRefusal::too_many_redirects);
  if (refusal) log::warn("zidivar_lib::updater", "update: refusing a redirect \u2014 {}", refusal_text(*refusal));
  return refusal;
}

}  // namespace zidivar_lib::updater
