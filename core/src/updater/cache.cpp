/*
 * Looks after a downloaded installer waiting in the updates folder, together with the JSON record
 * that names its version and signature. reconcile_kept_installer is the centre: under the cache
 * lock it refuses an unfit folder, reads the record, weighs it against the running version and the
 * feed's finding, and either keeps the pair or deletes it. Deletions come back as CacheRemovals,
 * which report_cache_removals turns into log lines and leftover entries. The launch tidy sweeps
 * staging first, then reconciles without a feed decision and puts a surviving version into the
 * idle state.
 */
#include "updater/cache.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/read_file.h"
#include "updater/kept_installer.h"
#include "updater/service.h"
#include "updater/version.h"

namespace zidivar_lib::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view target = "zidivar_lib::updater";
constexpr std::uintmax_t record_size_cap = 65536;

std::string file_line(std::string_view name, const std::error_code& e) {
  return std::string(name) + " in the updates folder: " + io_error_text(e);
}

std::string folder_line(std::string_view detail) { return "the updates folder: " + std::string(detail); }

// Removes one file; answers whether it was there, or the failure.
std::expected<bool, std::error_code> remove_file(const fs::path& path) {
  // unlink acts on the name itself, so a symbolic link is removed and its target left alone.
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One object with string members "version" and "signature", each once; other members ignored.
std::optional<PendingUpdateRecord> parse_record(const std::string& text) {
  std::optional<std::string> version, signature;
  bool valid = true;
  int depth = 0;
  bool expect_key = false;
  std::string key;
  // The parsed document keeps only one value of a repeated key, so duplicates have to be caught
  // here, as events. Depth 1 is inside the outermost object; a "version" in a nested object
  // arrives deeper and is ignored. With {"version":"1.2.0","version":"1.3.0","signature":"s"} the
  // second key clears valid.
  auto callback = [&](int d, nlohmann::json::parse_event_t event, nlohmann::json& value) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start || event == E::array_start) ++depth;
    if (event == E::object_end || event == E::array_end) --depth;
    if (d == 1 && event == E::key) {
      key = value.get<std::string>();
      expect_key = true;
      if ((key == "version" && version) || (key == "signature" && signature)) valid = false;
      return true;
    }
    if (d == 1 && event == E::value && expect_key) {
      expect_key = false;
      if (key == "version" || key == "signature") {
        if (!value.is_string()) {
          valid = false;
        } else {
          (key == "version" ? version : signature) = value.get<std::string>();
        }
      }
    }
    // An object or array as the value raises a start event at this depth instead of a value event,
    // so "version": [] is rejected here.
    if (d == 1 && (event == E::object_start || event == E::array_start) && expect_key) {
      expect_key = false;
      if (key == "version" || key == "signature") valid = false;
    }
    return true;
  };
  // The false argument turns a syntax error into a discarded document instead of an exception.
  const auto doc = nlohmann::json::parse(text, callback, false);
  if (doc.is_discarded() || !doc.is_object() || !valid || !version || !signature) return std::nullopt;
  return PendingUpdateRecord{std::move(*version), std::move(*signature)};
}

}  // namespace

// One mutex for the process. reconcile_kept_installer and the launch tidy take it; the helpers
// that read, check and delete do not, so their caller has to hold it to keep record and installer
// in step.
std::mutex& update_cache_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<fs::path> updates_dir(const std::optional<fs::path>& data_dir) {
  if (!data_dir) return std::nullopt;
  return *data_dir / "updates";
}

// None means no objection, which includes a folder that does not exist yet. lstat looks at the
// path itself, so a link to a real folder is refused rather than followed.
std::optional<std::string> check_updates_folder(const fs::path& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string("refused: the updates folder could not be inspected");
  }
  if (S_ISLNK(st.st_mode)) return std::string("refused: the updates folder is a link, not the folder ZidiVar creates");
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  return std::string("refused: the updates folder is not a folder");
}

bool open_update_cache(StateRegistry& state, const fs::path& folder) {
  const auto refusal = check_updates_folder(folder);
  if (!refusal) return true;
  log::warn(target, "update cache: {}; nothing is kept on disk", *refusal);
  // The refusal travels as a failed removal with a count of 0, so it appears among the leftovers
  // although no deletion was tried.
  report_cache_removals(state, CacheRemovals{{"updates: " + *refusal}, 0});
  return false;
}

// Three outcomes: an error for a record that cannot be used, an empty optional when there is no
// record, and the record itself. reconcile_kept_installer deletes on the first and does nothing on
// the second.
std::expected<std::optional<PendingUpdateRecord>, std::string> read_pending_update_record(const fs::path& folder) {
  const fs::path path = folder / pending_update_record_name;
  auto read = read_file(path, record_size_cap);
  if (!read) {
    switch (read.error().kind) {
      case IoErrorKind::not_found: return std::optional<PendingUpdateRecord>();
      case IoErrorKind::invalid_input:
      case IoErrorKind::is_a_directory: return std::unexpected(std::string("the record is not a file"));
      case IoErrorKind::file_too_large: return std::unexpected(std::string("the record is too large"));
      default: return std::unexpected(std::string("the record could not be read"));
    }
  }
  const std::string& text = *read;
  auto record = parse_record(text);
  if (!record) return std::unexpected(std::string("the record is not valid"));
  // all_of is true for an empty range, so an empty signature counts as blank too.
  const bool blank = std::ranges::all_of(record->signature, is_space);
  if (!is_plausible_version(record->version) || blank)
    return std::unexpected(std::string("the record names no usable version"));
  return std::optional(std::move(*record));
}

std::string kept_installer_file_name(std::string_view version) {
  return "zidivar-" + std::string(version) + ".installer";
}

InstallerFileCheck check_installer_file(const fs::path& folder, std::string_view version, std::uint64_t size_cap) {
  const fs::path path = folder / kept_installer_file_name(version);
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {InstallerFileCheck::missing, {}};
    return {InstallerFileCheck::problem, "the installer file could not be inspected"};
  }
  if (!S_ISREG(st.st_mode)) return {InstallerFileCheck::problem, "the installer path is not a file"};
  if (static_cast<std::uint64_t>(st.st_size) > size_cap)
    return {InstallerFileCheck::problem, "the installer file is over the size cap"};
  return {InstallerFileCheck::ok, {}};
}

// With a record for 1.4.0 it deletes zidivar-1.4.0.installer and then the record, giving removed =
// 2, or 1 if the installer was already gone. A null record skips the first step, since no file
// name can be formed.
CacheRemovals remove_kept_files(const fs::path& folder, const PendingUpdateRecord* record) {
  CacheRemovals out;
  if (record != nullptr) {
    const std::string name = kept_installer_file_name(record->version);
    auto removed = remove_file(folder / name);
    if (!removed) {
      // The record stays, so it still names the installer left behind.
      out.failures.push_back(file_line(name, removed.error()));
      return out;
    }
    if (*removed) ++out.removed;
  }
  auto removed = remove_file(folder / pending_update_record_name);
  if (!removed) {
    out.failures.push_back(file_line(pending_update_record_name, removed.error()));
  } else if (*removed) {
    ++out.removed;
  }
  return out;
}

CacheRemovals sweep_kept_installers(const fs::path& folder) {
  CacheRemovals out;
  std::error_code e;
  fs::directory_iterator it(folder, e);
  if (e) {
    if (e == std::errc::no_such_file_or_directory) return out;
    out.failures.push_back(folder_line("cannot be listed: " + io_error_text(e)));
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(e)) {
    if (e) {
      out.failures.push_back(folder_line("unreadable entry: " + io_error_text(e)));
      break;
    }
    const std::string name = it->path().filename().string();
    if (!is_kept_installer_name(name)) continue;
    struct stat st{};
    // Links and folders that carry an installer's name are passed over, not counted as failures.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto removed = remove_file(it->path());
    if (!removed) {
      out.failures.push_back(file_line(name, removed.error()));
    } else if (*removed) {
      ++out.removed;
    }
  }
  return out;
}

// Answers true when nothing failed, even if there was nothing to remove. Failures are joined into
// one line, "a; b" for two, which replaces the earlier lines under the label; a run without
// failures replaces them with none, clearing the old notice.
bool report_cache_removals(StateRegistry& state, const CacheRemovals& removals) {
  auto* leftovers = state.try_state<DiskLeftovers>();
  if (!removals.failures.empty()) {
    log::warn(target, "update cache: {}", "disk_removal_failed (" + std::to_string(removals.failures.size()) +
                                              " path(s) left)");
    std::string joined;
    for (const std::string& line : removals.failures) joined += (joined.empty() ? "" : "; ") + line;
    if (leftovers != nullptr) {
      replace_leftover_lines(*leftovers, UPDATE_DOWNLOAD_LABEL, {joined});
      (void)events::emit_to_all(events::staging_leftovers);
    }
    return false;
  }
  if (removals.removed > 0) log::info(target, "{}: removed {} file(s)", UPDATE_DOWNLOAD_LABEL, removals.removed);
  if (leftovers != nullptr) {
    replace_leftover_lines(*leftovers, UPDATE_DOWNLOAD_LABEL, {});
    (void)events::emit_to_all(events::staging_leftovers);
  }
  return true;
}

bool remove_kept_installer(StateRegistry& state, const fs::path& folder, const PendingUpdateRecord* record,
                           std::string_view reason) {
  log::info(target, "update cache: removing the kept installer \u2014 {}", reason);
  return report_cache_removals(state, remove_kept_files(folder, record));
}

void report_update_leftovers(StateRegistry& state, const SweepOutcome& outcome) {
  if (auto* leftovers = state.try_state<DiskLeftovers>()) {
    record_sweep_outcome(*leftovers, outcome, UPDATE_DOWNLOAD_STAGING_LABEL);
    (void)events::emit_to_all(events::staging_leftovers);
  } else if (!outcome.left.empty()) {
    // Without a leftovers state the number of paths left still reaches the log.
    log::warn(target, "update cache: {}",
              "disk_removal_failed (" + std::to_string(outcome.left.size()) + " path(s) left)");
  }
}

// KeptVersion means the record stands but the feed gave no decision; KeptUsable needs a feed match
// on version and signature, a public key, and an installer file that passes check_installer_file.
KeptInstallerVerdict reconcile_kept_installer(StateRegistry& state, const CacheContext& context,
                                              const FeedFinding& finding) {
  using V = KeptInstallerVerdict;
  if (!context.updates_folder) return {V::NoKeptInstaller, {}};
  const fs::path& folder = *context.updates_folder;
  std::lock_guard guard(update_cache_lock());
  if (!open_update_cache(state, folder)) return {V::NoKeptInstaller, {}};

  auto read = read_pending_update_record(folder);
  if (!read) {
    log::info(target, "update cache: removing the kept installer \u2014 {}", read.error());
    // The installer's name is derived from the record, so without a usable record the sweep has to
    // find installers by the form of their names.
    report_cache_removals(state, remove_kept_files(folder, nullptr));
    report_cache_removals(state, sweep_kept_installers(folder));
    return {V::NoKeptInstaller, {}};
  }
  if (!*read) return {V::NoKeptInstaller, {}};
  const PendingUpdateRecord& record = **read;

  // Comes before the feed's finding so that a version already installed is deleted even when the
  // feed gave no decision.
  if (!record_version_is_newer(record.version, context.running_version, context.accept_prereleases)) {
    remove_kept_installer(state, folder, &record, "it is not newer than this app (installed, or another channel)");
    return {V::NoKeptInstaller, {}};
  }
  if (std::holds_alternative<NoDecision>(finding)) return {V::KeptVersion, record.version};
  if (std::holds_alternative<NothingOffered>(finding)) {
    remove_kept_installer(state, folder, &record, "the feed no longer offers it");
    return {V::NoKeptInstaller, {}};
  }
  const Offered& offered = std::get<Offered>(finding);
  // The same version with another signature counts as a different release.
  if (offered.version != record.version || offered.signature != record.signature) {
    remove_kept_installer(state, folder, &record, "the feed now offers a different release");
    return {V::NoKeptInstaller, {}};
  }
  // Both files stay in place here: a missing key says nothing about them.
  if (!context.has_public_key) return {V::NoKeptInstaller, {}};
  const InstallerFileCheck file = check_installer_file(folder, record.version, context.size_cap);
  switch (file.kind) {
    case InstallerFileCheck::ok:
      log::info(target, "update cache: a kept installer for {} is on disk; it is verified at Install", record.version);
      return {V::KeptUsable, {}};
    case InstallerFileCheck::missing:
      remove_kept_installer(state, folder, &record, "the installer file is missing");
      return {V::NoKeptInstaller, {}};
    case InstallerFileCheck::problem:
      return remove_kept_installer(state, folder, &record, file.problem_text) ? V{V::KeptCopyFailed, {}}
                                                                               : V{V::NoKeptInstaller, {}};
  }
  return {V::NoKeptInstaller, {}};
}

void update_cache_launch_tidy(StateRegistry& state, const CacheContext& context) {
  if (!context.updates_folder) return;
  const fs::path& folder = *context.updates_folder;
  {
    // The guard's block ends before reconcile_kept_installer, which locks the same non-recursive
    // mutex and would deadlock if it were still held.
    std::lock_guard guard(update_cache_lock());
    if (!open_update_cache(state, folder)) return;
    std::error_code e;
    // is_directory answers false for a missing folder, so the sweep is skipped and an empty
    // outcome is reported.
    const SweepOutcome outcome = fs::is_directory(folder, e) ? staging_sweep(folder) : SweepOutcome{};
    report_update_leftovers(state, outcome);
  }
  const KeptInstallerVerdict verdict = reconcile_kept_installer(state, context, NoDecision{});
  if (verdict.kind != KeptInstallerVerdict::KeptVersion) return;
  auto& service = state.state<UpdaterService>();
  // The snapshot is tested and set under one lock, so a state other than Idle is never
  // overwritten; the broadcast waits until that lock is released.
  auto stored = service.state.with([&](UpdateLocked& l) -> std::optional<std::pair<UpdateView, bool>> {
    if (!std::holds_alternative<snapshot::Idle>(l.snapshot)) return std::nullopt;  // a check started first
    return set_update_state(l, snapshot::Idle{verdict.version});
  });
  if (stored) update_state_broadcast(state, std::move(stored->first), stored->second);
}

}  // namespace zidivar_lib::updater
