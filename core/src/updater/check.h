#pragma once
// The update check: asks the feed whether a newer release exists for this
// computer and turns the answer into the update state.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "lib/runtime.h"
#include "lib/state_registry.h"
#include "updater/cache.h"
#include "updater/feed_client.h"
#include "updater/service.h"

namespace zidivar_lib::updater {

// What a check needs beyond the update service.
struct CheckOptions {
  std::string running_version;
  CacheContext cache;
  // The blocking pool the kept-installer check runs on; none: inline.
  Runtime* runtime = nullptr;
};

// The failure code and short log reason of a feed error on the check path.
std::pair<UpdateFailureCode, std::string_view> update_error_reason(const FeedError& error, bool download_path);

// Runs `reconcile_kept_installer` on the blocking pool and waits for it; a
// worker that does not finish counts as no kept download.
KeptInstallerVerdict check_kept_installer_in_background(StateRegistry& state, const CheckOptions& options,
                                                        const FeedFinding& finding);

// The state after the check, or a refusal that changed nothing.
std::expected<UpdateView, UpdateRefusal> check_for_update_task(StateRegistry& state, const CheckOptions& options);

// The launch check: after `delay`, unless checking on launch was switched off meanwhile.
void launch_update_check(StateRegistry& state, Runtime& runtime, CheckOptions options,
                         std::chrono::milliseconds delay = std::chrono::seconds(12));

}  // namespace zidivar_lib::updater

namespace zidivar_lib::updater {

// The running program's options: its version, its data folder's updates
// folder and whether this build has an updater key.
CheckOptions program_check_options(StateRegistry& state, Runtime* runtime);

}  // namespace zidivar_lib::updater
