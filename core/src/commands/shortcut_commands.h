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

// Where the chord cannot reach every window (a Wayland desktop lends no
// program a key of its own), what the user binds in the desktop's keyboard
// settings instead: {"desktop": "gnome"|"kde"|"sway"|"other", "command": the
// running program with --toggle, quoted for a shell}. Null where the chord
// itself works from any window.
Json get_shortcut_binding();
// The chord is bound through the desktop, which fires it whatever window has
// the keyboard: the Settings page then needs no binding of the command.
void note_chord_reaches_every_window();
// `program` with --toggle, as a shell reads it.
std::string toggle_command(const std::string& program);

}  // namespace zidivar_lib::commands
