#pragma once
// The update cache on disk: the "updates" folder of the data folder, the kept
// installer "zidivar-<version>.installer" and its record "pending-update.json".
// Nothing in it is trusted: the record is display information until the
// installer's bytes are verified at install time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/state_registry.h"
#include "sweep/staging_sweep.h"

namespace zidivar_lib::updater {

inline constexpr std::string_view pending_update_record_name = "pending-update.json";

struct PendingUpdateRecord {
  std::string version;
  std::string signature;
};

struct CacheRemovals {
  std::vector<std::string> failures;  // "{subject}: {detail}"
  std::uint64_t removed = 0;
};

// What the caller of the reconciliation knows about the feed.
struct NoDecision {};
struct NothingOffered {};
struct Offered {
  std::string version;
  std::string signature;
  std::string url;
};
using FeedFinding = std::variant<NoDecision, NothingOffered, Offered>;

struct KeptInstallerVerdict {
  enum Kind { KeptVersion, NoKeptInstaller, KeptUsable, KeptCopyFailed } kind = NoKeptInstaller;
  std::string version;  // KeptVersion only
};

// What the cache needs of the program, fixed for the run.
struct CacheContext {
  std::optional<std::filesystem::path> updates_folder;  // none: the data folder cannot be named
  std::string running_version;
  bool accept_prereleases = false;
  bool has_public_key = false;
  std::uint64_t size_cap = 0;
};

// Serialises every read, write and removal in the updates folder.
std::mutex& update_cache_lock();

std::optional<std::filesystem::path> updates_dir(const std::optional<std::filesystem::path>& data_dir);

// Examines the folder's own entry without following a link; a refusal text, or nothing.
std::optional<std::string> check_updates_folder(const std::filesystem::path& folder);
// False after logging and filing a refusal as a leftover line.
bool open_update_cache(StateRegistry& state, const std::filesystem::path& folder);

// Absent, the record, or a short lower-case reason for the log.
std::expected<std::optional<PendingUpdateRecord>, std::string> read_pending_update_record(
    const std::filesystem::path& folder);

std::string kept_installer_file_name(std::string_view version);

struct InstallerFileCheck {
  enum Kind { ok, missing, problem } kind = ok;
  std::string problem_text;
};
InstallerFileCheck check_installer_file(const std::filesystem::path& folder, std::string_view version,
                                        std::uint64_t size_cap);

// The record's installer, then the record; a failed installer removal keeps the record.
CacheRemovals remove_kept_files(const std::filesystem::path& folder, const PendingUpdateRecord* record);
// Every regular file with a kept-installer name; never the record, a link or a folder.
CacheRemovals sweep_kept_installers(const std::filesystem::path& folder);

bool report_cache_removals(StateRegistry& state, const CacheRemovals& removals);
bool remove_kept_installer(StateRegistry& state, const std::filesystem::path& folder,
                           const PendingUpdateRecord* record, std::string_view reason);
void report_update_leftovers(StateRegistry& state, const SweepOutcome& outcome);

// Takes the update-cache lock itself.
KeptInstallerVerdict reconcile_kept_installer(StateRegistry& state, const CacheContext& context,
                                              const FeedFinding& finding);

// The start-up tidy, on its own thread once the update service is registered.
void update_cache_launch_tidy(StateRegistry& state, const CacheContext& context);

}  // namespace zidivar_lib::updater
