/*
 * Answers the page's requests about saved audio: the save switch, disk usage, the list of clips,
 * deleting one and opening the folder. The switch and the writer's queue live in the shared
 * Recordings state, while clips are listed from disk on each request. History rows are used only
 * to group clips into dictations and to count transcripts. What can't be determined is reported as
 * null, so the page can tell it from zero.
 */
#include "recordings/commands.h"

#include "history/commands.h"

#include <set>

#include <fmt/format.h>

#include "history/file_format.h"
#include "history/state.h"
#include "lib/events.h"
#include "lib/log.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "recordings/state.h"
#include "recordings/store.h"
#include "recordings/writer.h"
#include "settings/persist_seam.h"

namespace zidivar_lib::recordings {
namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view target = "zidivar_lib::recordings";

Json usage_field(const std::optional<Usage>& usage) {
  if (!usage) return nullptr;
  return {{"bytes", usage->bytes}, {"count", usage->count}};
}

}  // namespace

void set_save_recordings(CommandContext& context, bool enabled) {
  context.state.state<Recordings>().save.store(enabled);
  (void)settings::persist_settings(context.state);
}

Json get_recordings_usage(CommandContext& context) {
  StateRegistry& state = context.state;
  const bool enabled = state.state<Recordings>().save.load();
  const auto data = platform::data_dir_from_environment();
  // Maps a clip id to the session its History row belongs to, for counting dictations below.
  const auto sessions = state.state<history::History>().with(
      [](const history::HistoryRing& ring) { return clip_sessions(ring.rows); });
  // These three stay null unless their own source can be read, so one unreadable part doesn't hide
  // the others.
  Json usage = nullptr;
  Json old_notes = nullptr;
  Json transcripts = nullptr;
  if (data) {
    const StoreListing listing = list_clip_store(*data / "recordings" / "history");
    if (listing.kind != StoreListing::Kind::unknown) {
      std::uint64_t bytes = 0;
      std::set<std::string> dictations;
      for (const ClipInfo& clip : listing.clips) {
        // The sum stops at the largest value instead of wrapping: with 5 left before the limit, a
        // clip of 10 bytes gives UINT64_MAX.
        bytes = clip.bytes > UINT64_MAX - bytes ? UINT64_MAX : bytes + clip.bytes;
        // Clips of one session count as one dictation. Two clips in session 7 and one that no row
        // names give count 3 and dictations 2; the "s:" and "c:" prefixes keep a session and a
        // clip with equal text apart.
        const auto named = sessions.find(clip.id);
        // A clip that no row names is a dictation of its own.
        dictations.insert(named != sessions.end() ? "s:" + named->second : "c:" + clip.id);
      }
      usage = {{"bytes", bytes}, {"count", listing.clips.size()}, {"dictations", dictations.size()}};
    }
    old_notes = usage_field(old_note_recordings(*data));
    if (auto size = history_file_size(*data / history::history_file_name)) {
      // The byte size is that of the file on disk, but the count is of the rows held in memory.
      const std::size_t rows = state.state<history::History>().with([](const history::HistoryRing& r) { return r.rows.size(); });
      transcripts = {{"bytes", *size}, {"count", rows}};
    }
  }
  // The writer counts as alive only when a queue exists and its thread has not gone.
  const bool sender = state.state<Recordings>().queue.with([](const std::shared_ptr<WriterQueue>& q) { return q != nullptr; });
  return {{"enabled", enabled},
          {"usage", usage},
          {"writer_alive", sender && !writer_gone()},
          {"old_notes", old_notes},
          {"transcripts", transcripts}};
}

// Null means the store could not be found or listed; an empty array means it was listed and holds
// no clips.
Json get_history_recordings() {
  const auto store = store_folder();
  if (!store) return nullptr;
  const StoreListing listing = list_clip_store(*store);
  if (listing.kind == StoreListing::Kind::unknown) return nullptr;
  Json list = Json::array();
  for (const ClipInfo& clip : listing.clips) list.push_back(to_json(clip));
  return list;
}

std::optional<std::string> delete_history_recording(CommandContext& context, std::string clip_id) {
  if (context.window != "main") {
    log::warn("zidivar_lib::commands", "delete_history_recording: refused a request from window '{}'", context.window);
    return std::string(history::wrong_window_sentence);
  }
  // The id must pass the check before a path can be built from it, as delete_clip_file takes a
  // ClipId.
  auto id = check_clip_id(clip_id);
  if (!id) return id.error();
  std::vector<std::string> left;
  // `left` holds a line for each thing still on disk, so empty means success. An unknown data
  // folder adds a line too, and is not taken for a finished delete.
  if (const auto store = store_folder(); !store) {
    left.push_back(fmt::format("{}: {}", saved_recordings_label, no_data_folder_recording));
  } else {
    left = delete_clip_file(*store, *id);
  }
  if (left.empty()) {
    (void)events::emit_to_all(events::history_changed);
    return std::nullopt;
  }
  log::warn(target, "recordings: delete left audio on disk \u2014 disk_removal_failed ({} path(s) left)", left.size());
  std::string out;
  // Joined into one sentence for the caller: "a" and "b" become "a; b".
  for (const std::string& line : left) out += (out.empty() ? "" : "; ") + line;
  return out;
}

std::expected<void, std::string> open_recordings_dir(platform::FileManager& file_manager) {
  // The folder is created first where possible, so it can be opened before a clip was ever saved.
  const auto folder = recordings_folder();
  if (!folder) return std::unexpected(std::string(no_data_folder_open));
  (void)platform::create_private_folders(*folder);
  return open_folder_in_file_manager(*folder, "the recordings folder", file_manager);
}

}  // namespace zidivar_lib::recordings
