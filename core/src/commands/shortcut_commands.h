#pragma once
// The commands that change or query the two system-wide chords. A refused
// dictation chord is rolled back to the previous one; a refused show-window
// chord is not (it becomes unbound, and is saved so).
#include <expected>
#include <optional>
#include <string>

#include "lib/dispatch.h"
#include "platform/global_shortcuts.h"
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
// running program with --toggle, quoted for a shell}. Where the desktop binds
// the chord itself, {"assigned": the key it gave the dictation chord, as
// `assigned_trigger_json` writes it}. Null on X11, where the chord is the key.
Json get_shortcut_binding(CommandContext& context);
// {"trigger": the desktop's description, "keys": its keycaps}, or null while
// the desktop has given the dictation chord no key of its own.
Json assigned_trigger_json(StateRegistry& state);
// The desktop says which key it gave `chord` (an empty description: none).
// Kept, and the pill and the pages are told when it is the dictation chord's.
void desktop_assigned(StateRegistry& state, const platform::Chord& chord, const std::string& description);
// The pill's keycaps for the registered dictation chord (none when nothing is
// registered), and, where the desktop binds the chords, the pages' event with
// the key it gave: called whenever the chord or the desktop's key changes.
void show_dictation_keys(StateRegistry& state, const std::optional<std::string>& registered);
// `program` with --toggle, as a shell reads it.
std::string toggle_command(const std::string& program);

}  // namespace zidivar_lib::commands
