/*
 * Removes staging files that interrupted writes left in the notes or data folder and keeps a
 * report of what had to stay. Both sweeps open their folder once, walk it with for_each_entry and
 * pass the names that get through their filters to remove_leftover; a problem becomes a line in
 * the SweepOutcome, not an error. record_sweep_outcome logs that outcome and files it in the
 * shared DiskLeftovers under its source's label, from which get_disk_leftovers builds the reply.
 * The two start-up functions chain these steps, and the second also loads the notes and then tells
 * the windows.
 */
#include "sweep/staging_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "diag/layout.h"
#include "lib/atomic_write.h"
#include "lib/events.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/paths.h"
#include "recordings/clip_id.h"
#include "redact/redact.h"
#include "settings/backup.h"
#include "updater/kept_installer.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view target_log = "zidivar_lib";
constexpr std::string_view data_folder_subject = "ZidiVar's data folder";

// closedir also closes the descriptor that fdopendir took over, so a Dir owns both and nothing
// else may close that descriptor.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

std::string line(std::string_view subject, std::string_view why) {
  std::string out(subject);
  out += ": ";
  out += why;
  return out;
}

SweepOutcome one_line(std::string_view subject, std::string_view why) { return {{line(subject, why)}, 0}; }

// Opens a folder for listing without following a link at its last component.
std::expected<Dir, IoError> open_dir(const fs::path& folder) {
  // O_DIRECTORY turns a plain file into an error at once, and O_CLOEXEC keeps the descriptor out
  // of programs the process starts.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // A failed fdopendir leaves the descriptor with the caller, and close may overwrite errno, so
    // the error is saved first.
    const int error = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(error));
  }
  return Dir(d);
}

// Calls `visit` with every name but "." and ".."; a failed read adds its line and ends the listing.
template <class Visit>
void for_each_entry(DIR* d, std::string_view subject, SweepOutcome& outcome, Visit visit) {
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each round because the last visit may have set it.
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      if (errno != 0) {
        outcome.left.push_back(line(subject, "unreadable directory entry: " + IoError::from_errno(errno).text()));
      }
      return;
    }
    // The view points into the directory entry, which the next readdir may overwrite, so `visit`
    // must copy a name it wants to keep.
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    visit(name);
  }
}

// Removes one regular file named in the listed folder; a file already gone is neither.
void remove_leftover(DIR* d, std::string_view name, std::string_view subject, SweepOutcome& outcome) {
  const std::string file(name);
  struct stat st{};
  // The lookup is relative to the open directory, so it stays in the folder that was listed even
  // if that folder is renamed meanwhile. A link is judged as itself, not as the file it points to.
  if (::fstatat(::dirfd(d), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) outcome.left.push_back(line(subject, "cannot stat: " + IoError::from_errno(errno).text()));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    outcome.left.push_back(line(subject, "left alone: not a regular file (a link or a directory)"));
    return;
  }
  // Flags of 0 make unlinkat refuse a directory, should one have taken the name since the check
  // above.
  if (::unlinkat(::dirfd(d), file.c_str(), 0) == 0) {
    ++outcome.removed;
  } else if (errno != ENOENT) {
    outcome.left.push_back(line(subject, IoError::from_errno(errno).text()));
  }
}

// Only the ASCII capitals of `name` are folded, so `suffix` must be given in lower case: "A.MD"
// matches ".md", but "a.md" would not match ".MD".
bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::ranges::equal(name.substr(name.size() - suffix.size()), suffix, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
  });
}

}  // namespace

bool is_own_staging_target(std::string_view name) {
  // An interrupted trim of the diagnostic log leaves a staging copy too;
  // naming it lets the sweep collect it.
  if (name == diag::diagnostic_log_file_name) return true;
  return std::ranges::find(own_data_file_names, name) != own_data_file_names.end();
}

// The staging name carries its target inside it, so for a note neither of the two is shown, only
// the tag.
std::string describe_staging_file(std::string_view file_name, std::string_view target) {
  if (is_own_staging_target(target)) return std::string(file_name);
  return "a staging copy of note " + redact::tag(target) + " in " + std::string(staging_dir_name);
}

bool is_own_sweep_target(std::string_view name) {
  if (is_own_staging_target(name) || name == "pending-update.json") return true;
  // A save killed while writing its backup leaves a whole copy of the settings.
  if (settings::is_settings_backup_name(name)) return true;
  if (ends_with_ignoring_case(name, ".md")) return true;
  // The four characters of ".wav" are cut off and the rest must pass as a clip id, so a sound file
  // with another kind of name is kept.
  if (name.ends_with(".wav") && recordings::check_clip_id(name.substr(0, name.size() - 4))) return true;
  return updater::is_kept_installer_name(name);
}

SweepOutcome staging_sweep(const fs::path& folder, std::optional<std::string_view> only_target) {
  const auto state = ensure_staging_dir(folder);
  if (!state) return one_line(staging_dir_name, state.error().text());
  // Only an owned folder goes on to the listing. An absent one has nothing to report, and the
  // other two kinds give one line each and lose no file.
  switch (state->kind) {
    case StagingDirKind::absent: return {};
    case StagingDirKind::foreign:
      return one_line(staging_dir_name,
                      "this folder was not created by this version of ZidiVar, so its contents cannot be told apart "
                      "from your own files — anything ZidiVar left there has been kept; delete the folder yourself "
                      "once you are sure you do not need it");
    case StagingDirKind::unknown:
      return one_line(staging_dir_name,
                      "ZidiVar could not check whether it created this folder, so it left everything in it alone — "
                      "files it wrote there may still hold your text");
    case StagingDirKind::owned: break;
  }
  auto dir = open_dir(state->path);
  if (!dir) return one_line(staging_dir_name, "cannot list the staging directory: " + dir.error().text());

  SweepOutcome outcome;
  for_each_entry(dir->get(), staging_dir_name, outcome, [&](std::string_view name) {
    if (!utf8::valid(name)) return;
    const auto target = parse_staging_name(name);
    // Names that do not parse or have a foreign target are passed over without a line, so the
    // report does not mention them.
    if (!target || !is_own_sweep_target(*target)) return;
    if (only_target && *target != *only_target) return;
    // Described, never named: the target may be the title of a note.
    const std::string subject =
        settings::is_settings_backup_name(*target) ? std::string(name) : describe_staging_file(name, *target);
    remove_leftover(dir->get(), name, subject, outcome);
  });
  return outcome;
}

SweepOutcome legacy_staging_sweep(const fs::path& data_folder, bool notes_here,
                                  std::optional<std::string_view> only_target) {
  auto dir = open_dir(data_folder);
  // A data folder that does not exist holds no leftovers, so this counts as an empty sweep; other
  // failures to open it are reported.
  if (!dir && dir.error().kind == IoErrorKind::not_found) return {};
  if (!dir) return one_line(data_folder_subject, "cannot list the data directory: " + dir.error().text());

  SweepOutcome outcome;
  for_each_entry(dir->get(), data_folder_subject, outcome, [&](std::string_view name) {
    if (!utf8::valid(name) || !name.ends_with(".tmp")) return;
    // An older version staged "settings.json.tmp" right beside the file.
    const std::string_view target = parse_staging_name(name).value_or(name.substr(0, name.size() - 4));
    // This is narrower than is_own_sweep_target: beside the data files themselves, a staged note
    // or recording is not touched.
    if (std::ranges::find(own_data_file_names, target) == own_data_file_names.end()) return;
    if (only_target && target != *only_target) return;
    // Tested after the name filters, so only files that would otherwise have been removed get a
    // line.
    if (notes_here) {
      outcome.left.push_back(line(name,
                                  "left alone: your notes folder is ZidiVar's own data folder, so a file with this "
                                  "name cannot be proven to be ZidiVar's"));
      return;
    }
    remove_leftover(dir->get(), name, name, outcome);
  });
  return outcome;
}

SameFolder same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // canonical resolves links and "..", so two spellings of one folder compare equal. It needs the
  // path to exist, so a missing folder gives cannot_tell, not different.
  const fs::path ra = fs::canonical(a, error);
  if (error) return SameFolder::cannot_tell;
  const fs::path rb = fs::canonical(b, error);
  if (error) return SameFolder::cannot_tell;
  return ra == rb ? SameFolder::same : SameFolder::different;
}

void record_sweep_outcome(DiskLeftovers& leftovers, const SweepOutcome& outcome, std::string_view source) {
  if (outcome.removed > 0) log::info(target_log, "{}: removed {} stale file(s)", source, outcome.removed);
  for (const std::string& left : outcome.left) log::warn(target_log, "{}: file left on disk — {}", source, left);
  // Runs for an outcome without lines too, which is how a later sweep clears what an earlier one
  // of the same source reported.
  replace_leftover_lines(leftovers, source, outcome.left);
}

void replace_leftover_lines(DiskLeftovers& leftovers, std::string_view source, const std::vector<std::string>& lines) {
  // The colon belongs to the prefix, so a label that merely begins like another does not erase the
  // other's lines.
  const std::string prefix = std::string(source) + ": ";
  leftovers.with([&](LeftoverReport& report) {
    std::erase_if(report.lines, [&](const std::string& l) { return l.starts_with(prefix); });
    for (const std::string& l : lines) report.lines.push_back(prefix + l);
    // Goes up on every call, even when the lines come out the same, so a new number does not prove
    // a new warning.
    ++report.generation;
  });
}

nlohmann::ordered_json get_disk_leftovers(const DiskLeftovers& leftovers) {
  return leftovers.with([](const LeftoverReport& report) {
    nlohmann::ordered_json reply;
    reply["generation"] = report.generation;
    if (report.lines.empty()) {
      reply["warning"] = nullptr;
    } else {
      std::string warning;
      for (const std::string& l : report.lines) {
        if (!warning.empty()) warning += "; ";
        warning += l;
      }
      reply["warning"] = warning;
    }
    return reply;
  });
}

void startup_data_sweep(DiskLeftovers& leftovers, const fs::path& data_folder) {
  SweepOutcome outcome = staging_sweep(data_folder);
  const fs::path backup = data_folder / "rorover.json.migrated";
  struct stat st{};
  // The backup is reported and never deleted. If it is absent or cannot be examined, no line is
  // added.
  if (::stat(backup.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    outcome.left.push_back(line(redact::elided_path(backup),
                                "a pre-1.0 backup of your notes, kept deliberately — delete it yourself if you no "
                                "longer want that copy"));
  }
  // The backup's line has to be in the outcome by now: a second recording under the same label
  // would replace the sweep's lines.
  record_sweep_outcome(leftovers, outcome, STARTUP_APP_DATA_LABEL);
}

// The notes load and both events follow on every path, after the sweeps are recorded, so a window
// that asks on hearing the event finds the finished report.
void startup_disk_sweep(DiskLeftovers& leftovers, const fs::path& notes_folder, const VaultSweepSteps& steps) {
  record_sweep_outcome(leftovers, staging_sweep(notes_folder), STARTUP_NOTES_VAULT_LABEL);

  const auto data_dir = steps.data_dir ? steps.data_dir() : platform::data_dir_from_environment();
  if (data_dir) {
    const SameFolder same = same_folder(*data_dir, notes_folder);
    // Doubt counts as sameness here: with cannot_tell, as with same, matching files are listed but
    // not deleted. The branches below then add one line giving the cause, even if no such file was
    // found.
    SweepOutcome legacy = legacy_staging_sweep(*data_dir, same != SameFolder::different);
    if (same == SameFolder::same) {
      legacy.left.push_back(line(data_folder_subject,
                                 "your notes folder resolves to ZidiVar's own data folder, so files here cannot be "
                                 "told apart from yours — point Settings → Data & storage at a different folder and "
                                 "this clears"));
    } else if (same == SameFolder::cannot_tell) {
      legacy.left.push_back(line(data_folder_subject,
                                 "ZidiVar could not work out whether your notes folder is its own data folder — an "
                                 "unreachable drive or share will do this — so it left these files alone rather than "
                                 "risk deleting yours"));
    }
    record_sweep_outcome(leftovers, legacy, LEGACY_CLEANUP_LABEL);
  } else {
    record_sweep_outcome(leftovers,
                         one_line(data_folder_subject,
                                  "ZidiVar could not work out where it stores your data, so it could not clean up "
                                  "files that may still hold your text"),
                         LEGACY_CLEANUP_LABEL);
  }

  // The notes load from their own folder even when the data folder cannot be
  // named: the cleanup failing is no reason to hide the user's notes.
  if (steps.load_vault) steps.load_vault(notes_folder);
  // A failed send is dropped: each window asks again when it loads.
  (void)events::emit_to_all(events::vault_loaded);
  (void)events::emit_to_all(events::staging_leftovers);
}

}  // namespace zidivar_lib
