/*
 * Carries out the history commands: listing rows, bounding the ring, naming, deleting and
 * clearing, and switching whether transcripts are kept on disk. Changes are made to the ring in
 * memory first and reach the disk afterwards, where the history file lock orders the clear, delete
 * and switch work against each other. Deleting and clearing answer with text that names what is
 * still on disk, and with no value when nothing was left behind. Work on the pending notice goes
 * through hooks installed at run time, so these commands also run without them.
 */
#include "history/commands.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "history/file_format.h"
#include "history/names.h"
#include "history/ring.h"
#include "history/saver.h"
#include "lib/app_state.h"
#include "lib/atomic_write.h"
#include "lib/events.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "platform/open_folder.h"
#include "sweep/staging_sweep.h"
#include "notice/pending_notice.h"
#include "recordings/state.h"
#include "recordings/store.h"
#include "recordings/writer.h"
#include "redact/redact.h"
#include "rorover/state.h"
#include "settings/persist_seam.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::history {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view target = "zidivar_lib::commands";

// Guards only the pointer below. Hooks are run after it has been released, so a hook that calls
// back into this code does not deadlock on it.
std::mutex g_hooks_mutex;
std::shared_ptr<const NoticeHooks> g_hooks;

// Hands out a shared copy, so a hook set that is replaced meanwhile stays alive until the caller
// has finished with it.
std::shared_ptr<const NoticeHooks> notice_hooks() {
  std::lock_guard guard(g_hooks_mutex);
  return g_hooks;
}

// The separator goes in front of each line after the first, so "a" and "b" give "a; b" and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

void append(std::vector<std::string>& to, std::vector<std::string> lines) {
  for (std::string& line : lines) to.push_back(std::move(line));
}

// The return after the switch covers a value outside the enumerators. There is no default case, so
// a compiler can still warn when a new tag is not handled here.
std::string_view tag_name(RowTag tag) {
  switch (tag) {
    case RowTag::not_typed: return "not-typed";
    case RowTag::typing_failed: return "typing-failed";
    case RowTag::maybe_not_typed: return "maybe-not-typed";
  }
  return "not-typed";
}

Json marks_json(const std::vector<transforms::CorrectionMark>& marks) {
  Json list = Json::array();
  for (const auto& m : marks) list.push_back({{"start", m.start}, {"end", m.end}, {"pair", m.pair}});
  return list;
}

// Empty lists and zero counts are left out instead of being sent, so a summary whose only content
// is tidied = 2 becomes {"tidied": 2}. A reader has to treat a missing key as none.
Json fixes_json(const transforms::FixSummary& f) {
  Json out = Json::object();
  if (!f.corrections.empty()) {
    Json list = Json::array();
    for (const auto& s : f.corrections) list.push_back({{"from", s.from}, {"to", s.to}, {"count", s.count}});
    out["corrections"] = std::move(list);
  }
  if (f.snippets != 0) out["snippets"] = f.snippets;
  if (!f.snippets_fired.empty()) {
    Json list = Json::array();
    for (const auto& s : f.snippets_fired) list.push_back({{"trigger", s.trigger}, {"count", s.count}});
    out["snippets_fired"] = std::move(list);
  }
  if (f.tidied != 0) out["tidied"] = f.tidied;
  if (!f.marks.empty()) out["marks"] = marks_json(f.marks);
  if (!f.snippet_marks.empty()) out["snippet_marks"] = marks_json(f.snippet_marks);
  return out;
}

// The two staging sweeps of the history file's folder, as their lines.
std::vector<std::string> history_leftover_lines(StateRegistry& state, const std::filesystem::path& folder) {
  std::vector<std::string> lines = staging_sweep(folder, history_file_name).left;
  const bool notes_here = state.state<rorover::NotesDir>().get().has_value();
  append(lines, legacy_staging_sweep(folder, notes_here, history_file_name).left);
  return lines;
}

// The result of the event is dropped on purpose: the ring has already changed, and a window that
// could not be told must not keep the tray menu from being refreshed.
void changed_and_refresh(StateRegistry& state) {
  (void)events::emit_to_all(events::history_changed);
  tray::refresh_tray_menu(state);
}

// A destructive call from another window removes nothing; its answer is the
// sentence the page shows where it would show what is still on disk.
std::optional<std::string> refused_window(std::string_view command, std::string_view window) {
  log::warn(target, "{}: refused a request from window '{}'", command, window);
  return std::string(wrong_window_sentence);
}

// Clearing and deleting log just this count, while the full lines go back to the page.
std::string left_count(std::size_t lines) { return fmt::format("disk_removal_failed ({} path(s) left)", lines); }

// Turns a failed settings save into the sentence for the user. A successful save gives an empty
// view, which set_persist_history does not use because it asks only after a failure.
std::string_view not_saved_sentence(settings::SaveOutcome outcome) {
  switch (outcome) {
    case settings::SaveOutcome::saved: return {};
    case settings::SaveOutcome::no_folder:
      return "That change was not saved. ZidiVar could not find a folder to store settings in.";
    case settings::SaveOutcome::foreign_file:
      return "That change was not saved. Your settings file is not the one ZidiVar loaded, so saving now could erase "
             "settings it never read. Restart ZidiVar and try again.";
    case settings::SaveOutcome::unreadable_file:
      return "That change was not saved. ZidiVar could not read your settings file, so it could not back it up first "
             "and left it alone.";
    case settings::SaveOutcome::changed_while_saving:
      return "That change was not saved. Something else changed your settings file while ZidiVar was saving it, so "
             "ZidiVar stopped rather than overwrite it. Restart ZidiVar and try again.";
    case settings::SaveOutcome::backup_failed:
      return "That change was not saved. ZidiVar read your settings file but could not write the backup copy it makes "
             "before overwriting it \u2014 the disk may be full or the folder read-only \u2014 so it left the file alone.";
    case settings::SaveOutcome::write_failed:
      return "That change was not saved. ZidiVar could not write to your settings file.";
  }
  return {};
}

// Transcripts: the file and its leftovers, durably emptied or removed.
std::vector<std::string> clear_transcripts(StateRegistry& state) {
  const auto path = history_file_path();
  if (!path) return {fmt::format("{}: {}", history_file_name, no_data_folder_transcripts)};
  std::vector<std::string> lines;
  // Held through the write or removal, the leftover sweep and the flag update, so a save that
  // takes the same lock cannot put the file back in between.
  auto held = history_file_lock().hold();
  HistoryUnreadable& unreadable = state.state<HistoryUnreadable>();
  const bool was_unreadable = unreadable.load();
  // Lowered before the file is replaced and raised again below only if that failed, so a failed
  // clear does not make a file that was never read look readable.
  unreadable.store(false);
  bool failed = false;
  // With saving on, the ring that clear_history has already emptied is written over the file; with
  // saving off, the file itself is removed.
  if (state.state<PersistHistory>().load()) {
    // Writing the emptied ring is also how an unreadable file is replaced.
    if (auto written = history_write_guarded(*path, state.state<History>(), true, false, true); !written) {
      failed = true;
      lines.push_back(fmt::format("{}: {}", redact::elided_path(*path), written.error()));
    }
  } else {
    std::error_code error;
    // remove returns false without an error when there was no file, so neither branch runs and
    // that case counts as cleared.
    if (std::filesystem::remove(*path, error)) {
      log::info("zidivar_lib::history", "history: cleared by deleting {}", redact::elided_path(*path));
      sync_dir(path->parent_path());
    } else if (error) {
      failed = true;
      lines.push_back(fmt::format("{}: {}", redact::elided_path(*path), io_error_text(error)));
    }
  }
  // Leftover staging files add their lines to the answer but do not set failed, so they alone do
  // not bring the unreadable flag back.
  append(lines, history_leftover_lines(state, path->parent_path()));
  if (failed && was_unreadable) unreadable.store(true);
  return lines;
}

std::string clip_line(std::string_view id, std::string_view why) {
  return fmt::format("{} ({}.wav): {}", recordings::saved_recordings_label, id, why);
}

// Recordings: every clip of the store, and those still on their way to it.
std::vector<std::string> clear_recordings(StateRegistry& state) {
  const auto store = recordings::store_folder();
  if (!store) return {fmt::format("{}: {}", recordings::saved_recordings_label, recordings::no_data_folder_recording)};
  recordings::InFlightClips& in_flight = state.state<recordings::Recordings>().in_flight;
  // A clip that lands after the listing would outlive the history it belonged to:
  // wait a little for the writer, and have it remove whatever is still coming.
  in_flight.wait_until_empty(std::chrono::steady_clock::now() + clear_waits_for_clips);
  const std::vector<std::string> coming = in_flight.mark_all_unwanted();

  std::vector<std::string> lines;
  std::error_code error;
  std::filesystem::directory_iterator it(*store, error);
  // A store folder that does not exist holds no clips, so it is neither reported nor listed.
  if (error && error != std::errc::no_such_file_or_directory) {
    lines.push_back(fmt::format("{}: {}", recordings::saved_recordings_label, io_error_text(error)));
  } else if (!error) {
    // The non-throwing increment reports a broken listing through error. The check after the loop
    // turns it into a line whether the loop left by the break or by reaching the end.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) break;
      const auto id = recordings::clip_id_of_file_name(it->path().filename().native());
      // A file whose name does not give a clip id is not removed here, and if it is still there
      // after the staging sweep, the store folder stays too.
      if (!id) continue;
      // A code of its own, so that one clip that cannot be removed is reported and the loop goes
      // on; storing it in error would look like a broken listing. A clip that has vanished in the
      // meantime counts as removed.
      std::error_code removing;
      std::filesystem::remove(it->path(), removing);
      if (removing && removing != std::errc::no_such_file_or_directory) lines.push_back(clip_line(id->str(), io_error_text(removing)));
    }
    if (error) lines.push_back(fmt::format("{}: {}", recordings::saved_recordings_label, io_error_text(error)));
    append(lines, staging_sweep(*store).left);
    std::error_code ignored;
    std::filesystem::remove(*store, ignored);  // only when it is empty now
  }
  // Some of these clips may have finished while the folder was being emptied, so each is looked up
  // again and only those still in flight are reported.
  for (const std::string& id : coming) {
    if (in_flight.contains(id)) {
      lines.push_back(clip_line(id, "it was still being saved, so ZidiVar removes it as soon as it is written"));
    }
  }
  return lines;
}

}  // namespace

// The new set is built before the mutex is taken and then published as a whole, so a reader gets
// either the old hooks or the new ones, not a mix.
void set_notice_hooks(NoticeHooks hooks) {
  auto installed = std::make_shared<const NoticeHooks>(std::move(hooks));
  std::lock_guard guard(g_hooks_mutex);
  g_hooks = std::move(installed);
}

// Brings the disk in line after a row has left the ring, which the caller must have done first,
// and returns what may still hold its text. With saving on the file is rewritten; with saving off
// it is only looked for, and reported if present. The staging sweeps follow in both cases, and
// staging_removed counts what they removed. Without a data folder the answer is one line and a
// count of zero.
AfterDelete save_history_after_delete(StateRegistry& state) {
  const bool persist = state.state<PersistHistory>().load();
  const auto path = history_file_path();
  if (!path) return {{fmt::format("{}: {}", history_file_name, no_data_folder_transcripts)}, 0};
  AfterDelete out;
  auto held = history_file_lock().hold();
  if (persist) {
    // The live unreadable flag is passed on here. A clear passes false in its place, because it
    // means to replace such a file.
    if (auto written = history_write_guarded(*path, state.state<History>(), true, state.state<HistoryUnreadable>().load(), false); !written) {
      out.lines.push_back(fmt::format("{}: {}", redact::elided_path(*path), written.error()));
    }
  } else {
    std::error_code error;
    // A missing file can come back as an error code, so no_such_file_or_directory is let through
    // below as the good outcome: no file holds the deleted text.
    const auto status = std::filesystem::status(*path, error);
    if (!error && std::filesystem::exists(status)) {
      out.lines.push_back(fmt::format(
          "{}: {}", redact::elided_path(*path),
          "a saved history file is still present even though Save transcripts is off, so that transcription is still "
          "in it \u2014 ZidiVar removes the file at the next launch, or use Clear History to remove it now"));
    } else if (error && error != std::errc::no_such_file_or_directory) {
      out.lines.push_back(fmt::format("{}: {}", redact::elided_path(*path), io_error_text(error)));
    }
  }
  const std::filesystem::path folder = path->parent_path();
  // A bare file name has an empty parent path, which names no folder to sweep.
  if (!folder.empty()) {
    SweepOutcome swept = staging_sweep(folder, history_file_name);
    // A stored folder made only of whitespace counts as no notes folder.
    const bool notes_here = state.state<rorover::NotesDir>().with([](const std::optional<std::string>& dir) {
      return dir && dir->find_first_not_of(" \t\r\n\v\f") != std::string::npos;
    });
    SweepOutcome legacy = legacy_staging_sweep(folder, notes_here, history_file_name);
    append(out.lines, std::move(swept.left));
    append(out.lines, std::move(legacy.left));
    out.staging_removed = swept.removed + legacy.removed;
  }
  return out;
}

// A missing key means that the row has no such value, so the page has to test for it. unheard is
// sent only when it is true, and severity only for error rows.
Json history_entry_view(const HistoryEntry& row) {
  Json view = Json::object();
  view["type"] = row.kind == HistoryEntryKind::transcription ? "transcription" : "error";
  view["id"] = row.id;
  view["text"] = row.text;
  view["timestamp_ms"] = row.timestamp_ms;
  if (row.elapsed_ms) {
    // Beyond 64 bits a page could not hold the number exactly anyway.
    const u128 ms = *row.elapsed_ms;
    // The shift is non-zero from 2^64 upwards, and such a value goes out as a rounded double. 1500
    // shifts to 0 and stays an exact integer.
    view["elapsed_ms"] = ms >> 64 ? Json(static_cast<double>(ms)) : Json(static_cast<std::uint64_t>(ms));
  }
  if (row.audio) view["audio"] = *row.audio;
  if (row.kind == HistoryEntryKind::error) view["severity"] = row.severity == RowSeverity::notice ? "notice" : "problem";
  if (has_fixes(row.fixes)) view["fixes"] = fixes_json(row.fixes);
  if (row.session) view["session"] = *row.session;
  if (row.unheard) view["unheard"] = true;
  if (row.name) view["name"] = *row.name;
  if (row.outcome) view["outcome"] = {{"tag", tag_name(row.outcome->tag)}, {"reason", row.outcome->reason}};
  return view;
}

// The list is built while the ring is held, so its rows belong to one moment and keep the ring's
// order.
Json get_history(History& history) {
  return history.with([](const HistoryRing& ring) {
    Json list = Json::array();
    for (const HistoryEntry& row : ring.rows) list.push_back(history_entry_view(row));
    return list;
  });
}

// Lists only transcriptions that have a heard text, so positions do not line up with get_history
// and rows have to be matched by id. An empty list of fillers or backtracks is left out.
Json get_history_heard(History& history) {
  return history.with([](const HistoryRing& ring) {
    Json list = Json::array();
    for (const HistoryEntry& row : ring.rows) {
      if (row.kind != HistoryEntryKind::transcription || !row.heard_text) continue;
      Json view = {{"id", row.id}, {"heard", *row.heard_text}};
      if (!row.heard_fillers.empty()) view["fillers"] = row.heard_fillers;
      if (!row.heard_backtracks.empty()) view["backtracks"] = row.heard_backtracks;
      list.push_back(std::move(view));
    }
    return list;
  });
}

// The first case that applies wins: no data folder, then an unreadable file, then whatever
// HistoryOnDisk holds, which may be nothing.
std::optional<std::string> get_history_disk_warning(CommandContext& context) {
  // Without a data folder nothing was read, so the file is not called unreadable.
  const auto path = history_file_path();
  if (!path) return std::string(no_data_folder_history);
  // The sentence names the file and how to keep its text, not only how to start afresh.
  if (context.state.state<HistoryUnreadable>().load())
    return fmt::format("{}: {}; {}", redact::elided_path(*path), UNREADABLE_HELD, unreadable_recovery);
  return context.state.state<HistoryOnDisk>().get();
}

std::uint32_t set_history_size(CommandContext& context, std::uint32_t size) {
  // A size below min_history_cap is raised to it, so 0 is stored as min_history_cap. The stored
  // value is also the reply, so the caller learns which size really applies.
  const auto stored = static_cast<std::uint32_t>(std::max<std::size_t>(size, min_history_cap));
  // The cap and the trim share one hold, so no reader sees the new cap with rows that have not
  // been trimmed to it yet.
  context.state.state<History>().with([&](HistoryRing& ring) {
    ring.cap = stored;
    trim_to_bound(ring);
  });
  log::info(target, "settings: history size = {}", stored);
  // Both writes go to their saver threads: a slow disk never holds the windows.
  notify_history_changed(context.state);
  settings::persist_settings(context.state);
  tray::refresh_tray_menu(context.state);
  return stored;
}

// ring.cap is left alone, so the size chosen earlier is still there when unlimited is turned off
// again.
void set_history_unlimited(CommandContext& context, bool unlimited) {
  log::info(target, "settings: history unlimited = {}", unlimited);
  context.state.state<History>().with([&](HistoryRing& ring) {
    ring.unlimited = unlimited;
    trim_to_bound(ring);
  });
  notify_history_changed(context.state);
  settings::persist_settings(context.state);
  tray::refresh_tray_menu(context.state);
}

// The new value stays in force even when the settings cannot be saved or the file cannot be
// removed. Those failures come back as sentences in the two fields of the reply, which are null
// when there is nothing to report, and not as an error.
std::expected<Json, std::string> set_persist_history(CommandContext& context, bool enabled) {
  // Runs on the blocking pool, as its reply waits for the disk; one at a time,
  // so the file is never removed and written by two switches at once.
  static std::mutex one_at_a_time;
  std::lock_guard serial(one_at_a_time);
  StateRegistry& state = context.state;
  bool old = false;
  {
    // A save in progress completes under the old value; the next one sees the new.
    auto held = history_file_lock().hold();
    old = state.state<PersistHistory>().load();
    state.state<PersistHistory>().store(enabled);
  }
  Json outcome = {{"setting_not_saved", nullptr}, {"file_not_removed", nullptr}};
  // This form of the save gives its outcome at once, which the reply needs; the size commands use
  // persist_settings and do not wait for a result.
  if (const settings::SaveOutcome saved = settings::persist_settings_now(state); saved != settings::SaveOutcome::saved) {
    const std::string sentence(not_saved_sentence(saved));
    log::warn(target, "settings: persist_history not saved: {}", sentence);
    outcome["setting_not_saved"] = sentence;
  }
  if (enabled) {
    history_save(state);
    state.state<HistoryOnDisk>().set(std::nullopt);
  } else if (auto left = enforce_persist_history(state)) {
    log::warn(target, "history: could not remove the saved history file: {}", *left);
    outcome["file_not_removed"] = *left;
  }
  log::info(target, "settings: persist_history {} \u2192 {}", old, enabled);
  return outcome;
}

// The task may have stopped at any step, so the text claims neither that transcripts are kept nor
// that they are gone.
std::expected<Json, std::string> set_persist_history_failed(std::string_view why) {
  log::warn(target, "set_persist_history: the blocking task failed ({})", why);
  return std::unexpected(std::string("ZidiVar could not finish that, so it cannot say whether your transcripts are kept. "
                                     "Try again."));
}

// Empties the ring, then drops the notice, then works on the disk. The ring has to come first:
// with saving on, clear_transcripts writes it as it stands, so rows still in it would be saved
// again. Recordings are cleared even when transcripts were left behind.
std::optional<std::string> clear_history(CommandContext& context) {
  if (context.window != "main") return refused_window("clear_history", context.window);
  StateRegistry& state = context.state;
  log::info(target, "clear_history requested");
  state.state<History>().with([](HistoryRing& ring) { ring.rows.clear(); });
  // The notice is dropped under its own hold, and had_notice carries the result out, so the tray
  // and the failure window are updated after the hold ends and only if there was a notice.
  const bool had_notice = state.state<notice::PendingNotice>().with([](std::shared_ptr<const notice::DeliveryNotice>& n) {
    const bool had = n != nullptr;
    n.reset();
    return had;
  });
  if (had_notice) {
    tray::refresh_tray_menu(state);
    if (auto hooks = notice_hooks(); hooks && hooks->reconcile_failure_window) hooks->reconcile_failure_window(state);
  }
  const std::vector<std::string> transcripts = clear_transcripts(state);
  const std::vector<std::string> clips = clear_recordings(state);
  changed_and_refresh(state);
  // The disk warning depends on transcripts alone: it is withdrawn when they are gone, even if
  // recordings were left behind.
  if (transcripts.empty()) {
    state.state<HistoryOnDisk>().set(std::nullopt);
  } else {
    log::warn(target, "clear_history: transcripts still on disk \u2014 {}", left_count(transcripts.size()));
  }
  if (!clips.empty()) log::warn(target, "clear_history: recordings still on disk \u2014 {}", left_count(clips.size()));
  // The two lists become one answer: transcript lines "a" and "b" with recording line "c" give "a;
  // b; c". The single-list cases return early so that no stray separator appears.
  if (transcripts.empty() && clips.empty()) return std::nullopt;
  if (clips.empty()) return joined(transcripts);
  if (transcripts.empty()) return joined(clips);
  return joined(transcripts) + "; " + joined(clips);
}

// An id that matches no row still goes through the notice, file and refresh steps, so repeating a
// delete that left something on disk tries the disk again.
std::optional<std::string> delete_history_entry(CommandContext& context, std::string id) {
  if (context.window != "main") return refused_window("delete_history_entry", context.window);
  StateRegistry& state = context.state;
  const bool removed = remove_rows(state.state<History>(), id);
  log::info(target, "delete_history_entry: removed={}", removed);
  clear_notice_for_row(state, id);
  const std::vector<std::string> lines = save_history_after_delete(state).lines;
  changed_and_refresh(state);
  if (lines.empty()) return std::nullopt;
  log::warn(target, "delete_history_entry: transcript still on disk \u2014 {}", left_count(lines.size()));
  return joined(lines);
}

// Names the transcript with this id, or takes its name away when clean_row_name gives no value.
// The change is made in the ring first and saved afterwards, so when the save fails the name still
// holds in memory and the reply carries not_saved.
std::expected<Json, std::string> set_history_entry_name(CommandContext& context, std::string id, std::string name) {
  enum class Change { named, removed, no_row, not_transcript } change = Change::no_row;
  std::optional<std::string> stored;
  context.state.state<History>().with([&](HistoryRing& ring) {
    for (HistoryEntry& row : ring.rows) {
      if (row.id != id) continue;
      // Error rows take no name. The reply then has found set to false, as it does for an unknown
      // id; only the log tells the two apart.
      if (row.kind == HistoryEntryKind::error) {
        change = Change::not_transcript;
        return;
      }
      row.name = clean_row_name(name);
      // Copied out while the ring is held, so the reply carries the cleaned name that was stored
      // and not the text that was sent.
      stored = row.name;
      change = row.name ? Change::named : Change::removed;
      return;
    }
  });
  // Indexed by the value of Change, so the order must follow the enumerators: Change::removed is 1
  // and gives "name removed".
  static constexpr std::string_view words[] = {"named", "name removed", "no such row", "not a transcript"};
  log::info(target, "set_history_entry_name: {}", words[static_cast<int>(change)]);
  Json reply = {{"found", change == Change::named || change == Change::removed}};
  if (stored) reply["name"] = *stored;
  // The save is tried only when a row really changed; for an unknown id or an error row the disk
  // is not touched.
  if ((change == Change::named || change == Change::removed) && !history_save(context.state)) {
    reply["not_saved"] = "ZidiVar couldn't save that name to disk, so it will be gone when ZidiVar restarts.";
  }
  return reply;
}

std::expected<Json, std::string> set_history_entry_name_failed(std::string_view why) {
  log::warn(target, "set_history_entry_name: the blocking task failed ({})", why);
  return std::unexpected(std::string("ZidiVar could not finish that, so it cannot say what was deleted. Try again."));
}

// Answers "missing" when there is no history file and "folder" once its folder has been opened; a
// missing data folder or a failed open is an error.
std::expected<Json, std::string> reveal_history_file(platform::FileManager& file_manager) {
  const auto path = history_file_path();
  if (!path) return std::unexpected(std::string("could not resolve data dir"));
  std::error_code error;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present.
  if (!std::filesystem::exists(std::filesystem::symlink_status(*path, error))) {
    // Any other error, such as a denied lookup, does not prove that the file is missing, so the
    // folder is opened all the same.
    if (!error || error == std::errc::no_such_file_or_directory) return Json("missing");
  }
  // File managers here cannot be asked to select one file: open its folder.
  if (auto opened = open_folder_in_file_manager(path->parent_path(), redact::elided_path(path->parent_path()), file_manager);
      !opened) {
    return std::unexpected(opened.error());
  }
  log::info(target, "revealed in file manager: {}", redact::elided_path(*path));
  return Json("folder");
}

// Does nothing until a hook is installed. The hook runs on the shared copy, without g_hooks_mutex
// held.
void clear_notice_for_row(StateRegistry& state, std::string_view row_id) {
  if (auto hooks = notice_hooks(); hooks && hooks->clear_notice_for_row) hooks->clear_notice_for_row(state, row_id);
}

// True only when both hooks called by this code are set; a set with either one empty does not
// count as installed.
bool notice_hooks_installed() {
  std::lock_guard guard(g_hooks_mutex);
  return g_hooks && g_hooks->clear_notice_for_row && g_hooks->reconcile_failure_window;
}

}  // namespace zidivar_lib::history
