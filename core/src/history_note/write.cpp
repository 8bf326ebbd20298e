/*
 * Saves chosen History rows as new notes and reports how each save went. The rows are copied and
 * planned first, then each planned note is saved in turn, and the reply collects saved notes,
 * failed rows and left-out ids for the JSON answer.
 */
#include "history_note/write.h"

#include <chrono>

#include "history/random_id.h"
#include "history/state.h"
#include "history_note/plan.h"
#include "lib/events.h"
#include "lib/log.h"
#include "rorover/save.h"

namespace zidivar_lib::history_note {
namespace {

// A clock set before 1970 gives a negative count, which becomes 0 instead of wrapping to a huge
// time.
std::uint64_t now_ms() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

}  // namespace

Json to_json(const SavedNote& note) { return Json{{"id", note.id}, {"title", note.title}, {"rows", note.rows}}; }

Json to_json(const NoteSaveReply& reply) {
  Json saved = Json::array();
  for (const SavedNote& note : reply.saved) saved.push_back(to_json(note));
  return Json{{"saved", std::move(saved)},
              {"failed_rows", reply.failed_rows},
              {"failed", reply.failed},
              {"left_out", reply.left_out}};
}

// A failed save does not stop the loop, so a reply may hold both saved notes and failures; notes
// already saved stay.
NoteSaveReply write_history_notes(StateRegistry& state, const std::vector<std::string>& ids, bool together) {
  const std::vector<HistoryNoteRow> rows = history_note_rows(state.state<history::History>(), RowUse::note);
  const NotePlan plan = plan_history_notes(rows, ids, together);
  NoteSaveReply reply;
  reply.left_out = plan.left_out;
  for (const PlannedNote& planned : plan.notes) {
    const std::uint64_t at = now_ms();
    rorover::Note note;
    note.id = history::new_uuid_v4();
    note.title = planned.title;
    note.body = planned.text;
    note.created_ms = at;
    note.updated_ms = at;
    const auto saved = rorover::save_note_and_cache(state, note);
    if (saved) {
      // The id and title come from what the save returned, while the row ids come from the plan.
      reply.saved.push_back({saved->note.id, saved->note.title, planned.rows});
    } else {
      ++reply.failed;
      // `failed` counts notes and failed_rows lists their rows, so one joined note of five rows
      // adds 1 and 5.
      reply.failed_rows.insert(reply.failed_rows.end(), planned.rows.begin(), planned.rows.end());
    }
  }
  log::info(commands_target, "save_history_as_notes: rows={} together={} notes={} saved={} failed={} left_out={}",
            ids.size(), together, plan.notes.size(), reply.saved.size(), reply.failed, reply.left_out);
  // Sent once after the loop rather than per note, and not at all when no note was saved.
  if (!reply.saved.empty()) (void)events::emit_to_all(events::vault_loaded);
  return reply;
}

std::expected<NoteSaveReply, std::string> save_history_as_notes(CommandContext& context, std::vector<std::string> ids,
                                                                bool together) {
  return write_history_notes(context.state, ids, together);
}

// The cause goes to the log only; the caller gets the fixed sentence.
std::expected<NoteSaveReply, std::string> save_history_as_notes_failed(std::string_view why) {
  log::warn(commands_target, "{}: the blocking task failed ({})", "save_history_as_notes", why);
  return std::unexpected(std::string(bulk_task_failed));
}

}  // namespace zidivar_lib::history_note
