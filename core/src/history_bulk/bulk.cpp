/*
 * Deletes the recordings of chosen history rows and, in one of its two commands, the rows as well.
 * Both commands accept only the main window, copy the matching rows' ids and clips out of the
 * ring, and then delete files without holding the ring's lock. Results gather in one BulkReport,
 * which becomes the JSON answer. A failure is listed with its row and does not stop the others;
 * the row-deleting command uses that list to decide which rows must stay.
 */
#include "history_bulk/bulk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "history/commands.h"
#include "lib/events.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "recordings/clip_id.h"
#include "recordings/store.h"
#include "recordings/writer.h"
#include "sweep/staging_sweep.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::history_bulk {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view target = "zidivar_lib::commands";

// Compares against the room left above `a`, because a + b would already have wrapped: max - 1 plus
// 5 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

// The window's name goes to the log; the requester gets only the fixed text.
std::expected<Json, std::string> wrong_window(std::string_view command, std::string_view window) {
  log::warn(target, "{}: refused a request from window '{}'", command, window);
  return std::unexpected(std::string(WRONG_WINDOW));
}

}  // namespace

Json to_json(const BulkReport& report) {
  Json failed = Json::array();
  for (const BulkFailure& f : report.failed) failed.push_back({{"entry_id", f.entry_id}, {"reason", f.reason}});
  // ordered_json keeps the keys in the order written here. `history_file` is null unless the save
  // after a deletion left something behind.
  return {{"entries_deleted", report.entries_deleted},
          {"recordings_deleted", report.recordings_deleted},
          {"bytes_deleted", report.bytes_deleted},
          {"unknown_size", report.unknown_size},
          {"failed", std::move(failed)},
          {"history_file", report.history_file ? Json(*report.history_file) : Json(nullptr)}};
}

std::vector<BulkTarget> collect_bulk_targets(history::History& history, const std::vector<std::string>& ids) {
  // The set folds repeated ids together, and ids without a row simply match nothing. Targets come
  // out in ring order, and rows without a clip are included because their text may still have to
  // go.
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  return history.with([&](const history::HistoryRing& ring) {
    std::vector<BulkTarget> targets;
    for (const history::HistoryEntry& row : ring.rows) {
      if (wanted.contains(row.id)) targets.push_back({row.id, row.audio});
    }
    return targets;
  });
}

void delete_row_recordings(recordings::InFlightClips& in_flight, const std::optional<std::filesystem::path>& folder,
                           const std::vector<BulkTarget>& targets, BulkReport& report) {
  for (const BulkTarget& t : targets) {
    // Not a failure: a row without a clip stays out of `failed`, so delete_history_entries can
    // still remove it.
    if (!t.clip) continue;
    if (!folder) {
      report.failed.push_back({t.id, std::string(recordings::no_data_folder_recording)});
      continue;
    }
    // The stored clip name must pass this check before it becomes part of a path; from here on
    // only the checked id is used.
    auto id = recordings::check_clip_id(*t.clip);
    if (!id) {
      report.failed.push_back({t.id, id.error()});
      continue;
    }
    // Listing the clip as failed keeps its row, so the deletion can be asked for again once the
    // save is over.
    if (in_flight.contains(id->str())) {
      report.failed.push_back({t.id, std::string(still_being_saved)});
      continue;
    }
    const std::string file_name = id->str() + ".wav";
    const std::filesystem::path file = *folder / file_name;
    std::optional<std::uint64_t> size;
    bool missing = false;
    // The size has to be read before the unlink. lstat does not follow a symbolic link, which
    // matches unlink removing the link itself.
    if (struct stat st{}; ::lstat(file.c_str(), &st) == 0) {
      size = static_cast<std::uint64_t>(st.st_size);
    } else {
      // errno is read at once, before another call can overwrite it. Any other error leaves the
      // size unknown but still lets the unlink try.
      missing = errno == ENOENT;
    }
    std::uint64_t removed = 0;
    std::vector<std::string> left;
    if (::unlink(file.c_str()) == 0) {
      removed = 1;
    } else if (errno != ENOENT) {
      left.push_back(fmt::format("{} ({}.{}): {}", recordings::saved_recordings_label, id->str(), "wav",
                                 io_error_text(std::error_code(errno, std::system_category()))));
    }
    SweepOutcome swept = staging_sweep(*folder, file_name);
    // Staging leftovers count as well: with the .wav missing and one leftover swept, the row
    // counts as one recording deleted, of unknown size.
    removed += swept.removed;
    for (std::string& line : swept.left) left.push_back(std::move(line));
    // One leftover is enough to fail the row, even if the .wav itself went; its bytes are then not
    // counted.
    if (!left.empty()) {
      report.failed.push_back({t.id, joined(left)});
      continue;
    }
    if (missing && removed == 0) continue;  // already gone: neither deleted nor failed
    ++report.recordings_deleted;
    if (size) {
      report.bytes_deleted = saturating_add(report.bytes_deleted, *size);
    } else {
      ++report.unknown_size;
    }
  }
}

// The rows stay in the ring unchanged, and the pages are told even when nothing was deleted.
std::expected<Json, std::string> delete_selected_recordings(CommandContext& context, std::vector<std::string> ids) {
  if (context.window != "main") return wrong_window("delete_selected_recordings", context.window);
  StateRegistry& state = context.state;
  const auto folder = recordings::store_folder();
  const std::vector<BulkTarget> targets = collect_bulk_targets(state.state<history::History>(), ids);
  BulkReport report;
  delete_row_recordings(state.state<recordings::Recordings>().in_flight, folder, targets, report);
  log::info(target, "delete_selected_recordings: asked={} removed={} left={}", ids.size(), report.recordings_deleted,
            report.failed.size());
  (void)events::emit_to_all(events::history_changed);
  return to_json(report);
}

std::expected<Json, std::string> delete_history_entries(CommandContext& context, std::vector<std::string> ids) {
  if (context.window != "main") return wrong_window("delete_history_entries", context.window);
  StateRegistry& state = context.state;
  const auto folder = recordings::store_folder();
  history::History& history = state.state<history::History>();
  const std::vector<BulkTarget> targets = collect_bulk_targets(history, ids);
  BulkReport report;
  delete_row_recordings(state.state<recordings::Recordings>().in_flight, folder, targets, report);

  // A row whose recording could not be removed keeps its text too, so the file left on disk still
  // has a row pointing to it.
  std::unordered_set<std::string> kept;
  for (const BulkFailure& f : report.failed) kept.insert(f.entry_id);
  std::unordered_set<std::string> doomed;
  for (const BulkTarget& t : targets) {
    if (!kept.contains(t.id)) doomed.insert(t.id);
  }
  std::vector<std::string> removed;
  // The ring may have changed while files were being deleted, so ids are matched again and
  // `removed` lists what really went. With 5 targets, 1 failed recording and 1 row evicted
  // meanwhile, entries_deleted is 3.
  history.with([&](history::HistoryRing& ring) {
    std::erase_if(ring.rows, [&](const history::HistoryEntry& row) {
      if (!doomed.contains(row.id)) return false;
      removed.push_back(row.id);
      return true;
    });
  });
  report.entries_deleted = removed.size();
  log::info(target, "delete_history_entries: asked={} text_removed={} recordings_removed={} recordings_left={}",
            ids.size(), report.entries_deleted, report.recordings_deleted, report.failed.size());
  // The file is saved again only when a row went; the event and the tray refresh below happen
  // either way.
  if (!removed.empty()) {
    for (const std::string& id : removed) history::clear_notice_for_row(state, id);
    const std::vector<std::string> lines = history::save_history_after_delete(state).lines;
    // A failed save does not fail the command, since the rows have already left the ring. The log
    // gets the number of lines, the answer their text.
    if (!lines.empty()) {
      log::warn(target, "delete_history_entries: transcripts still on disk \u2014 {}",
                fmt::format("disk_removal_failed ({} path(s) left)", lines.size()));
      report.history_file = joined(lines);
    }
  }
  (void)events::emit_to_all(events::history_changed);
  tray::refresh_tray_menu(state);
  return to_json(report);
}

// The cause is logged, while the caller gets a fixed sentence.
std::expected<Json, std::string> bulk_task_failed(std::string_view command, std::string_view why) {
  log::warn(target, "{}: the blocking task failed ({})", command, why);
  return std::unexpected(std::string(BULK_TASK_FAILED));
}

}  // namespace zidivar_lib::history_bulk
