/*
 * Produces the two things a user can take from the diagnostic log: a short text for pasting and a
 * full copy of the file. The summary reads the log into one string, picks the header by the build
 * that wrote it, adds the platform facts, then fills what is left of the budget with the newest
 * entries, each checked again before it is shown. The save goes from folder to dialog to copy and
 * turns each failure into one fixed sentence for the user, with the detail going to the log. Both
 * find the folder through resolve_data_dir.
 */
#include "diag/summary.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "diag/layout.h"
#include "diag/line.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/read_file.h"
#include "platform/paths.h"

namespace zidivar_lib::diag {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = "zidivar_lib::diag";
// The log trims itself to a few megabytes; a much larger file is not the program's own doing.
constexpr std::size_t summary_log_read_cap = 64u * 1024 * 1024;

constexpr std::string_view release_summary_header =
    "ZidiVar diagnostic summary\n"
    "==========================\n"
    "The recent end of ZidiVar's diagnostic log, sized to paste into a form. The full\n"
    "log is a file called zidivar-diagnostic.log in ZidiVar's data folder (Settings,\n"
    "then Data & storage, then Open data folder) — attach that if you can: it has the\n"
    "whole history and this does not.\n"
    "\n"
    "It contains no transcript text, no note titles, no file paths, no application\n"
    "names. Read it before you send it — what is below is all\n"
    "there is, and ZidiVar sends none of it anywhere.\n"
    "\n";

constexpr std::string_view testing_summary_header =
    "ZidiVar diagnostic summary (a TESTING build wrote to this log)\n"
    "==============================================================\n"
    "The recent end of ZidiVar's diagnostic log, sized to paste into a form. The full\n"
    "log is a file called zidivar-diagnostic.log in ZidiVar's data folder (Settings,\n"
    "then Data & storage, then Open data folder) — attach that if you can: it has the\n"
    "whole history and this does not.\n"
    "\n"
    "A testing build records more than a stable one: the names of the applications\n"
    "you dictated into and their window classes, and this computer's processor,\n"
    "memory and power state. It contains no transcript text, no note titles, no file\n"
    "paths. Read it before you send it — what is below is all\n"
    "there is, and ZidiVar sends none of it anywhere.\n"
    "\n";

constexpr std::string_view no_log_line =
    "Log           : no diagnostic log on this machine — ZidiVar has had nothing to record.\n";
constexpr std::string_view unreadable_log_line =
    "Log           : the diagnostic log could not be read. That is a fact about the file, not about ZidiVar — there "
    "may or may not be entries in it.\n";

// A given resolver decides alone, even when it fails; the environment is asked only when there is
// none.
std::expected<fs::path, std::string> resolve_data_dir(const DataDirResolver& data_dir) {
  if (data_dir) return data_dir();
  if (auto dir = platform::data_dir_from_environment()) return *dir;
  return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME names a folder"));
}

std::string_view plural(std::uint64_t n, std::string_view one, std::string_view many) { return n == 1 ? one : many; }

// One bad line withholds the whole entry, since check_diag_block stops at the first reason it
// finds. Either way the result ends in one line break, which the size count in the summary
// includes.
std::string shown_entry(std::string_view entry) {
  if (const auto found = check_diag_block(entry)) return fmt::format("[an entry was withheld — {}]\n", *found);
  return fmt::format("{}\n", entry);
}

}  // namespace

std::string get_diagnostic_summary(const StateRegistry& state, const DataDirResolver& data_dir,
                                   const FactsSources& facts) {
  // Starts as unreadable, so a folder that does not resolve ends in the same sentence as a failed
  // read. Only a not_found error may claim that there is no log.
  enum class Log { read, missing, unreadable } log_state = Log::unreadable;
  std::string text;
  if (auto dir = resolve_data_dir(data_dir); !dir) {
    log::warn(target, "diagnostic summary: could not resolve the data dir ({})", dir.error());
  } else if (auto read = read_text_file(*dir / diagnostic_log_file_name, summary_log_read_cap)) {
    text = std::move(*read);
    log_state = Log::read;
  } else if (read.error().kind == IoErrorKind::not_found) {
    log_state = Log::missing;
  } else {
    log::warn(target, "diagnostic summary: could not read the log ({})", read.error().text());
  }

  std::string out;
  out.reserve(summary_budget);
  // The text is examined only after a successful read; a missing or unreadable log gets the
  // release header.
  out += log_state == Log::read && written_by_testing_build(text) ? testing_summary_header : release_summary_header;
  out += platform_facts(build_identity(), settings_facts(state, facts));
  if (log_state == Log::missing) return out += no_log_line;
  if (log_state == Log::unreadable) return out += unreadable_log_line;

  // The entries are views into `text`, which must stay alive and unchanged until they have been
  // formatted.
  const std::vector<std::string_view> entries = diag_header(text);
  // Newest first, until one does not fit; older ones are not considered even when shorter.
  std::vector<std::string> taken;
  // The count line and the notice about older entries are written later, because they need the
  // final counts, so 300 bytes are set aside for them now. With 1500 bytes of header and facts the
  // count starts at 1800, and the entries share the 2200 that remain.
  std::size_t length = out.size() + 300;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string formatted = shown_entry(*it);
    // When even the newest entry is too big, nothing is taken and the notice below counts every
    // entry as not shown.
    if (length + formatted.size() >= summary_budget) break;
    // The extra byte is the empty line put before each entry when the text is assembled.
    length += formatted.size() + 1;
    taken.push_back(std::move(formatted));
  }
  // Taken newest first so that the budget favours recent entries, but printed in the log's own
  // order.
  std::ranges::reverse(taken);

  const std::size_t n = entries.size();
  const std::size_t s = taken.size();
  out += fmt::format("Log           : {} entr{} in the full file, {} shown below (newest last)\n", n,
                     plural(n, "y", "ies"), s);
  if (s < n) {
    out += fmt::format(
        "\n*** {} OLDER ENTR{} NOT SHOWN — this is the recent end of the log. ***\nAttach {} from ZidiVar's data "
        "folder for the whole history.\n",
        n - s, plural(n - s, "Y", "IES"), diagnostic_log_file_name);
  }
  for (const std::string& entry : taken) {
    out += '\n';
    out += entry;
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> save_diagnostic_file(platform::SaveDialog& dialog,
                                                                            const DataDirResolver& data_dir) {
  const auto dir = resolve_data_dir(data_dir);
  if (!dir) {
    log::warn(target, "diagnostic save: could not resolve the data dir ({})", dir.error());
    return std::unexpected(std::string(could_not_save_sentence));
  }
  const fs::path log_file = *dir / diagnostic_log_file_name;
  std::error_code error;
  // Tested before the dialog opens, so nobody is asked to choose a place for a file that does not
  // exist.
  if (!fs::is_regular_file(log_file, error)) return std::unexpected(std::string(no_diagnostic_file_sentence));

  const auto choice = dialog.choose_save_path(
      {.filter_name = "Log file",
       .extensions = {"log"},
       .proposed_name = std::string(diagnostic_log_file_name),
       .title = "Save the diagnostic log"});
  // The dialog has three outcomes: an error, an empty choice when the user cancelled, and a path.
  // Cancelling is a success without a value, so no failure sentence is shown for it.
  if (!choice) {
    log::warn(target, "diagnostic save: the save dialog task failed ({})", choice.error());
    return std::unexpected(std::string(could_not_save_sentence));
  }
  if (!*choice) return std::optional<std::string>();

  const fs::path chosen(**choice);
  // A path such as "/tmp/" is absolute but has no file name, and is refused here rather than left
  // to the copy.
  if (chosen.empty() || !chosen.is_absolute() || !chosen.has_filename()) {
    log::warn(target, "diagnostic save: the chosen save path would not resolve ({})", "not an absolute file path");
    return std::unexpected(std::string(could_not_save_sentence));
  }
  // Without overwrite_existing, choosing an existing file would fail. Choosing the log itself is
  // still an error, because copy_file refuses to copy a file onto itself.
  fs::copy_file(log_file, chosen, fs::copy_options::overwrite_existing, error);
  if (error) {
    // Logs only the kind of error: a message holding the chosen path would break the log's own
    // rule against locations.
    log::warn(target, "diagnostic save: the copy failed ({})", io_error_kind_name(io_error_kind(error)));
    return std::unexpected(std::string(could_not_save_sentence));
  }
  log::info(target, "diagnostic save: the log was copied to a chosen location");
  return std::optional<std::string>(chosen.native());
}

// Needs neither the state nor the file, so it can answer when the normal path gave nothing.
std::string diagnostic_summary_failed(std::string_view) {
  return std::string(release_summary_header) + std::string(unreadable_log_line);
}

}  // namespace zidivar_lib::diag
