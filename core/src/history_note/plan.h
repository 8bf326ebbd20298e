#pragma once
// Which History rows go into a note or a prompt, how their words are joined
// and what the note is called. Pure: the callers read History and save.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/state.h"

namespace zidivar_lib::history_note {

struct HistoryNoteRow {
  std::string id;
  std::string text;
  std::optional<std::string> name;
  std::optional<std::string> session;
  std::uint64_t timestamp_ms = 0;
  bool usable = false;
};

struct NotePiece {
  std::string body;
  std::vector<std::string> rows;
  std::optional<std::string> name;
  std::uint64_t timestamp_ms = 0;
};

struct PlannedNote {
  std::string title;
  std::string text;
  std::vector<std::string> rows;
};

struct NotePlan {
  std::vector<PlannedNote> notes;  // oldest first
  std::size_t left_out = 0;
};

enum class RowUse { note, prompt };  // a prompt never takes words that were not typed

// History's rows, copied under its lock, oldest first.
std::vector<HistoryNoteRow> history_note_rows(const history::HistoryRing& ring, RowUse use);
std::vector<HistoryNoteRow> history_note_rows(history::History& history, RowUse use);

// `whole_group`: the run holds every row of its dictation, so it takes the dictation's name.
NotePiece render_history_note_body(const std::vector<const HistoryNoteRow*>& run, bool whole_group);
PlannedNote render_history_note(const std::vector<NotePiece>& pieces);
NotePlan plan_history_notes(const std::vector<HistoryNoteRow>& rows, const std::vector<std::string>& ids,
                            bool together);

// "5 Mar 2026, 14.03" in the local time zone, or none.
std::optional<std::string> local_note_time(std::uint64_t timestamp_ms);

}  // namespace zidivar_lib::history_note
