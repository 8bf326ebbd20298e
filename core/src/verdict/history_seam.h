#pragma once
// The three history operations that filing a delivery's outcome needs. The
// program installs the real history's with `file_into_history`; until then a
// filing is logged and dropped, and tests install their own.
#include <functional>
#include <optional>
#include <string>

#include "lib/state_registry.h"
#include "verdict/state.h"

namespace zidivar_lib::verdict {

// The outcome a transcript row carries, as the history stores it.
struct RowOutcome {
  std::string tag;
  std::string reason;
  bool operator==(const RowOutcome&) const = default;
};

struct HistoryFiler {
  // A new error row with the sentence and severity, pushed at the newest end.
  std::function<void(StateRegistry&, const ErrorRow&)> push_error_row;
  // Under the history's lock: finds the first row, oldest first, with this id
  // that is a transcription and not unheard, and lets `edit` change its
  // outcome. Answers whether such a row was found.
  std::function<bool(StateRegistry&, const std::string& row_id,
                     const std::function<void(std::optional<RowOutcome>&)>& edit)>
      edit_row_outcome;
  // Emits the history's change and asks its saver to write the file.
  std::function<void(StateRegistry&)> notify_history_changed;
};

// Replaces the filer; an empty member drops what it would have filed.
void set_history_filer(HistoryFiler filer);
bool history_filer_installed();

// Installs the filer that writes into the program's history.
void file_into_history();

}  // namespace zidivar_lib::verdict
