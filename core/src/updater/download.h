#pragma once
// Downloading the offered installer: the refusals, the transfer under a
// deadline and a size cap with its progress, the signature check before
// anything is written, and keeping the verified bytes on disk and in memory.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "lib/runtime.h"
#include "lib/state_registry.h"
#include "updater/cache.h"
#include "updater/service.h"

namespace zidivar_lib::updater {

struct DownloadOptions {
  std::string running_version;
  CacheContext cache;
  // The download runs here and hands the keep to its blocking pool; none: inline, for tests.
  Runtime* runtime = nullptr;
  std::chrono::seconds deadline{1800};
  std::chrono::milliseconds progress_interval{250};
  // Why this copy cannot replace itself, checked before anything is fetched; empty: it can.
  std::function<std::optional<std::string>()> install_location_problem;
};

// The state the download leaves at its start, or a refusal that changed nothing.
// The transfer itself goes on in the background (inline without a runtime).
std::expected<UpdateView, UpdateRefusal> download_update_task(StateRegistry& state, std::uint64_t candidate_id,
                                                              const DownloadOptions& options);

// Writes the verified bytes to the update cache; whatever happens on disk, the
// bytes stay held for this run.
void keep_verified_download(StateRegistry& state, const CacheContext& cache, std::string_view bytes,
                            std::string_view version, std::string_view signature);

// The running program's options.
DownloadOptions program_download_options(StateRegistry& state, Runtime* runtime);

}  // namespace zidivar_lib::updater
