#pragma once
// History rows saved as new notes: one note of them all, or one each. Each
// note goes through the vault's own save, so it is an ordinary note after.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.h"
#include "lib/state_registry.h"

namespace zidivar_lib::history_note {

// Shared by the History tasks whose blocking work stopped with a fault.
inline constexpr std::string_view bulk_task_failed =
    "ZidiVar could not finish that, so it cannot say what was deleted. Try again.";

struct SavedNote {
  std::string id;
  std::string title;
  std::vector<std::string> rows;
};
Json to_json(const SavedNote& note);

struct NoteSaveReply {
  std::vector<SavedNote> saved;
  std::vector<std::string> failed_rows;
  std::size_t failed = 0;
  std::size_t left_out = 0;
};
Json to_json(const NoteSaveReply& reply);

// The command's work, on the blocking pool.
NoteSaveReply write_history_notes(StateRegistry& state, const std::vector<std::string>& ids, bool together);

std::expected<NoteSaveReply, std::string> save_history_as_notes(CommandContext& context, std::vector<std::string> ids,
                                                                bool together);
std::expected<NoteSaveReply, std::string> save_history_as_notes_failed(std::string_view why);

}  // namespace zidivar_lib::history_note
