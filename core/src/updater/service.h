#pragma once
// The update service's shared objects. Start-up builds the fixed feed and
// registers the service with an idle state; the update steps fill the rest.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/state_registry.h"
#include "updater/url_policy.h"

namespace zidivar_lib::updater {

inline constexpr std::uint64_t download_size_cap = 1073741824;  // 1 GiB

// Where updates come from; fixed for the run and read without the lock.
struct Feed {
  ParsedUrl manifest_url;
  std::string release_page;
  HostList allowed_hosts;
  std::uint64_t size_cap = download_size_cap;
  bool accept_prereleases = false;
  bool allow_plain_http = false;
  std::uint8_t translation = 0;  // 0 native, 1 translated, 2 unknown

  // The compiled-in feed. The error is the start-up message for a manifest
  // address that does not parse or that the URL policy refuses.
  static std::expected<Feed, std::string> production(std::uint8_t translation);
  // The same checks over given values, so the build's own values are not the only ones tested.
  static std::expected<Feed, std::string> from_values(std::string_view manifest_url, std::string_view host_list,
                                                      std::string_view release_page, std::uint8_t translation);
};

struct UpdateLocked {
  std::optional<std::string> kept_version;  // idle, nothing found yet
  std::uint64_t revision = 0;
  std::uint64_t next_candidate_id = 1;
  std::uint64_t next_operation_id = 1;
  std::optional<std::uint64_t> current_operation;
};

struct UpdaterService {
  static constexpr std::string_view type_name = "zidivar_lib::updater::UpdaterService";
  explicit UpdaterService(Feed f) : feed(std::move(f)) {}
  const Feed feed;
  Locked<UpdateLocked> state;
};

// Held while an update installs; no dictation starts then.
struct InstallLease : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::updater::InstallLease";
};

}  // namespace zidivar_lib::updater
