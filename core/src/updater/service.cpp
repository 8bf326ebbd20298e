#include "updater/service.h"

#include <memory>

#include "build_data.h"

namespace zidivar_lib::updater {

std::expected<Feed, std::string> Feed::from_values(std::string_view manifest_url, std::string_view host_list,
                                                   std::string_view release_page, std::uint8_t translation) {
  auto parsed = parse_url(manifest_url);
  if (!parsed) return std::unexpected("distribution.json: the compiled-in manifest URL does not parse: " + parsed.error());
  auto hosts = std::make_shared<const std::vector<std::string>>(split_host_list(host_list));
  if (auto refusal = url_policy_check(*parsed, *hosts, false)) {
    return std::unexpected("distribution.json: the compiled-in manifest URL is refused by the policy: " +
                           std::string(refusal_text(*refusal)));
  }
  Feed feed;
  feed.manifest_url = std::move(*parsed);
  feed.release_page = std::string(release_page);
  feed.allowed_hosts = std::move(hosts);
  feed.translation = translation;
  return feed;
}

std::expected<Feed, std::string> Feed::production(std::uint8_t translation) {
  return from_values(distribution::manifest_url, distribution::update_hosts, distribution::release_page,
                     translation);
}

}  // namespace zidivar_lib::updater
