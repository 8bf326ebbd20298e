#pragma once
// The program's two system-wide chords: the dictation chord, always wanted,
// and the optional chord that brings the main window forward. The facility
// (platform/global_shortcuts.h) is installed in the state at start; presses
// come back through on_global_shortcut on the facility's thread.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/invocation.h"
#include "lib/state_registry.h"
#include "platform/global_shortcuts.h"
#include "settings/state.h"
#include "platform/shell.h"

namespace zidivar_lib {

struct ShortcutFacility : Locked<std::shared_ptr<platform::GlobalShortcuts>> {
  static constexpr std::string_view type_name = "zidivar_lib::ShortcutFacility";
};

// Registers the facility and routes its presses to on_global_shortcut.
void install_shortcut_facility(platform::App& app, std::shared_ptr<platform::GlobalShortcuts> facility);

struct ChordRefusal {
  bool invalid = false;  // the text does not parse, or it names a chord that would take typing
  std::string message;   // the parser's description, the typing sentence or the facility's error
};

inline constexpr std::string_view shift_alone_text =
    "Add Ctrl, Alt or Super \u2014 Shift alone would take that key from your typing.";
inline constexpr std::string_view key_alone_text =
    "Add Ctrl, Alt or Super \u2014 a key alone would take that key from your typing.";

// A system-wide grab swallows its key everywhere, so a chord needs Ctrl, Alt
// or Super unless its key is an F key: Shift+A would eat every capital A. The
// sentence saying why, or nothing for a chord that leaves typing alone.
std::optional<std::string_view> chord_takes_typing(const platform::Chord& chord);

// Parses and registers; unregisters likewise. Neither logs. A chord that
// would take typing is refused as unusable, so a stored one falls back.
std::expected<void, ChordRefusal> register_shortcut(StateRegistry& state, std::string_view text);
std::expected<void, ChordRefusal> unregister_shortcut(StateRegistry& state, std::string_view text);

// "invalid shortcut '{}': {}"
std::string invalid_shortcut_text(std::string_view text, std::string_view why);

// One chord token as the pill draws it: "Ctrl", "Shift", "Alt", "Super", or
// the token as written.
std::string keycap_label(std::string_view token);
std::vector<std::string> shortcut_keycaps(std::string_view text);
// The trigger a desktop describes ("Ctrl+Alt+D", "CTRL+SHIFT+u", "Press
// <Super>d") as keycaps in the same names; a description it cannot read as
// modifiers and one key is one keycap of the text as it is. None for an empty one.
std::vector<std::string> trigger_keycaps(std::string_view description);
// The key the desktop gave `chord`, where it binds the chords and gave one.
std::optional<settings::DesktopTrigger> desktop_trigger(StateRegistry& state, std::string_view chord);
// The keys that start dictation with `chord`: the desktop's, where it gave it
// one, else the chord's own.
std::vector<std::string> dictation_keycaps(StateRegistry& state, std::string_view chord);

// The dictation trigger and the show-window route, owned elsewhere; empty
// until their owners install them (the route then falls back to showing the
// main window on its Home page).
void set_dictation_trigger(std::function<void(platform::App&)> trigger);
void set_home_navigator(std::function<void(platform::App&)> navigate);
bool dictation_trigger_installed();
bool home_navigator_installed();

// The main window's "plugin:global-shortcut|register", "|unregister" and
// "|is_registered" with {shortcut}: the same facility and the same press
// handler as the program's own chords.
void global_shortcut_page_operation(platform::App& app, Invocation invocation);

// A release does nothing. The dictation chord comes first, then the active
// show-window chord; a press of neither counts as dictation.
void on_global_shortcut(platform::App& app, const platform::Chord& chord, platform::ShortcutState state);

}  // namespace zidivar_lib
