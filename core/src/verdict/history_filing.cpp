// The verdict's filings written into the real history.
#include "history/ring.h"
#include "history/saver.h"
#include "verdict/history_seam.h"
#include "verdict/verdict.h"

namespace zidivar_lib::verdict {
namespace {

// Two values map to two, so whatever is not a notice is stored as a problem.
history::RowSeverity history_severity(RowSeverity severity) {
  return severity == RowSeverity::notice ? history::RowSeverity::notice : history::RowSeverity::problem;
}

// The tag crosses the filer seam as text, so it is matched against the words `row_tag_word` gives.
// An unknown or empty word becomes `not_typed`.
history::RowTag history_tag(std::string_view word) {
  if (word == row_tag_word(RowTag::typing_failed)) return history::RowTag::typing_failed;
  if (word == row_tag_word(RowTag::maybe_not_typed)) return history::RowTag::maybe_not_typed;
  return history::RowTag::not_typed;
}

std::string_view tag_word(history::RowTag tag) {
  switch (tag) {
    case history::RowTag::not_typed: return row_tag_word(RowTag::not_typed);
    case history::RowTag::typing_failed: return row_tag_word(RowTag::typing_failed);
    case history::RowTag::maybe_not_typed: return row_tag_word(RowTag::maybe_not_typed);
  }
  return row_tag_word(RowTag::not_typed);
}

}  // namespace

void file_into_history() {
  // The lambdas capture nothing; each looks the history up in the registry it is handed when it is
  // called.
  set_history_filer({
      .push_error_row =
          [](StateRegistry& state, const ErrorRow& row) {
            history::history_push(state.state<history::History>(),
                                  history::new_error_row(row.sentence, history_severity(row.severity)));
          },
      .edit_row_outcome =
          [](StateRegistry& state, const std::string& row_id,
             const std::function<void(std::optional<RowOutcome>&)>& edit) {
            return state.state<history::History>().with([&](history::HistoryRing& ring) {
              for (history::HistoryEntry& row : ring.rows) {
                if (row.id != row_id || row.kind != history::HistoryEntryKind::transcription || row.unheard) continue;
                std::optional<RowOutcome> outcome;
                // `edit` works on a copy in the verdict's own type, so the tag is turned into its
                // word here and back below. A row without an outcome hands over an empty optional.
                if (row.outcome) outcome = RowOutcome{std::string(tag_word(row.outcome->tag)), row.outcome->reason};
                edit(outcome);
                // An optional left empty is not written back, so an edit can set or replace an
                // outcome but cannot clear one.
                if (outcome) row.outcome = history::RowOutcome{history_tag(outcome->tag), outcome->reason};
                return true;
              }
              // On this answer `file_outcome_in_history` pushes the reason as an error row
              // instead.
              return false;
            });
          },
      .notify_history_changed = [](StateRegistry& state) { history::notify_history_changed(state); },
  });
}

}  // namespace zidivar_lib::verdict
