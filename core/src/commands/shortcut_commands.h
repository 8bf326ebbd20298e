#pragma once
// The commands that change or query the two system-wide chords. A refused
// dictation chord is rolled back to the previous one; a refused show-window
// chord is not (it becomes unbound, and is saved so).
#include <expected>
#include <optional>
#include <string>

#include "lib/dispatch.h"
#include "settings/state.h"

namespace zidivar_lib::commands {

struct SetOpenWindowShortcutError {
  std::string message;
  std::optional<std::string> bound;  // the stored show-window chord after the call
};
Json to_json(const SetOpenWindowShortcutError& error);

std::expected<void, std::string> set_shortcut(CommandContext& context, std::string combo);
std::expected<void, SetOpenWindowShortcutError> set_open_window_shortcut(CommandContext& context,
                                                                         std::optional<std::string> combo);
// The stored show-window chord really works: stored and registered alike.
bool get_open_window_shortcut_active(settings::OpenWindowShortcut& chords);

}  // namespace zidivar_lib::commands
