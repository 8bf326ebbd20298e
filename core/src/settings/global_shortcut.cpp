/*
 * Handles the system-wide keyboard shortcuts: checks and registers chords, answers the page's
 * shortcut operations, acts on presses and turns shortcut text into keycap labels. Registration
 * and page operations go through the facility held in the state registry, which
 * install_shortcut_facility must put there first; until then they are refused or answered with
 * false. Presses come back through the handler set there and end in one of two callbacks kept in
 * process-wide seams. Labels come from the desktop's own description of a chord when the registry
 * has one, otherwise from the chord text.
 */
#include "settings/global_shortcut.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/events.h"
#include "lib/json_limits.h"
#include "lib/log.h"
#include "lib/seam.h"
#include "settings/state.h"

namespace zidivar_lib {
namespace {

constexpr std::string_view target = "zidivar_lib";

Seam<std::function<void(platform::App&)>> g_trigger;
Seam<std::function<void(platform::App&)>> g_navigator;

std::shared_ptr<platform::GlobalShortcuts> facility_of(StateRegistry& state) {
  auto* held = state.try_state<ShortcutFacility>();
  return held != nullptr ? held->get() : nullptr;
}

// Compares parsed chords instead of text, so different spellings of one chord match. Absent or
// unparsable text matches nothing.
bool parses_to(const std::optional<std::string>& text, const platform::Chord& chord) {
  if (!text) return false;
  auto parsed = platform::parse_accelerator(*text);
  return parsed && *parsed == chord;
}

void trigger_dictation(platform::App& app) {
  // Both tests are needed: the first covers a seam with nothing installed, the second an empty
  // std::function, whose call would throw.
  if (auto trigger = g_trigger.current(); trigger && *trigger) return (*trigger)(app);
  log::debug(target, "global shortcut: the dictation trigger is not part of this build yet");
}

// The main window on its Home page, through the navigator the set-up installs.
void navigate_home(platform::App& app) {
  if (auto navigate = g_navigator.current(); navigate && *navigate) return (*navigate)(app);
  log::error(target, "global shortcut: no navigator is installed, so the show-window chord does nothing");
}

}  // namespace

void install_shortcut_facility(platform::App& app, std::shared_ptr<platform::GlobalShortcuts> facility) {
  // The handler is set before the facility is published, so nobody can register a chord through
  // the registry while presses have nowhere to go. It captures app by reference, so app must
  // outlive every call the facility makes to it. The facility must not be null.
  facility->set_handler([&app](const platform::Chord& chord, platform::ShortcutState state) {
    on_global_shortcut(app, chord, state);
  });
  app.state().manage_late<ShortcutFacility>();
  app.state().state<ShortcutFacility>().set(std::move(facility));
}

std::string invalid_shortcut_text(std::string_view text, std::string_view why) {
  return fmt::format("invalid shortcut '{}': {}", at_most(text), at_most(why));
}

// Gives the reason a chord would swallow ordinary typing, or none if it is acceptable. Ctrl, Alt
// or Super is enough to accept it; Shift is not, so "Shift+A" gets shift_alone_text and "A" gets
// key_alone_text.
std::optional<std::string_view> chord_takes_typing(const platform::Chord& chord) {
  if (chord.modifiers & (platform::mod_ctrl | platform::mod_alt | platform::mod_super)) return std::nullopt;
  // The size test keeps the letter F out of the function keys: "F" has no digits after it and is
  // refused as typing, while "F5" passes, with or without Shift.
  const bool f_key = chord.key.size() > 1 && chord.key[0] == 'F' &&
                     chord.key.find_first_not_of("0123456789", 1) == std::string::npos;
  if (f_key) return std::nullopt;
  return (chord.modifiers & platform::mod_shift) ? shift_alone_text : key_alone_text;
}

// The text is judged before the facility is looked up, so a bad chord is reported as invalid even
// where no facility exists. The refusal's first field is true when the text is at fault and false
// when the system is; the page operation words its rejection by it.
std::expected<void, ChordRefusal> register_shortcut(StateRegistry& state, std::string_view text) {
  auto chord = platform::parse_accelerator(text);
  if (!chord) return std::unexpected(ChordRefusal{true, chord.error()});
  if (auto typing = chord_takes_typing(*chord)) return std::unexpected(ChordRefusal{true, std::string(*typing)});
  auto facility = facility_of(state);
  if (!facility) return std::unexpected(ChordRefusal{false, "no X display for system-wide shortcuts"});
  if (auto done = facility->register_chord(*chord); !done) return std::unexpected(ChordRefusal{false, done.error()});
  return {};
}

// Has no typing check, unlike register_shortcut: any chord that parses may be given up.
std::expected<void, ChordRefusal> unregister_shortcut(StateRegistry& state, std::string_view text) {
  auto chord = platform::parse_accelerator(text);
  if (!chord) return std::unexpected(ChordRefusal{true, chord.error()});
  auto facility = facility_of(state);
  if (!facility) return std::unexpected(ChordRefusal{false, "no X display for system-wide shortcuts"});
  if (auto done = facility->unregister_chord(*chord); !done) return std::unexpected(ChordRefusal{false, done.error()});
  return {};
}

std::string keycap_label(std::string_view token) {
  const std::string_view trimmed = platform::trim_token(token);
  const std::string name = platform::lower_ascii(trimmed);
  // On this platform CmdOrCtrl is the Ctrl key and Cmd names the Super key.
  if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") return "Ctrl";
  if (name == "cmd" || name == "command" || name == "meta" || name == "super") return "Super";
  if (name == "alt" || name == "option") return "Alt";
  if (name == "shift") return "Shift";
  // Any other token keeps its own spelling and case, minus the surrounding space.
  return std::string(trimmed);
}

std::vector<std::string> shortcut_keycaps(std::string_view text) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing plus leads to one last, empty token. Empty
  // tokens give no label: "Ctrl+" yields just "Ctrl", and empty text yields an empty list.
  while (start <= text.size()) {
    const std::size_t plus = text.find('+', start);
    const std::string_view token =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (!platform::trim_token(token).empty()) labels.push_back(keycap_label(token));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return labels;
}

namespace {

std::optional<std::string> modifier_keycap(std::string_view token) {
  const std::string name = platform::lower_ascii(token);
  if (name == "ctrl" || name == "control" || name == "primary") return "Ctrl";
  if (name == "shift") return "Shift";
  if (name == "alt" || name == "mod1" || name == "option") return "Alt";
  if (name == "super" || name == "meta" || name == "logo" || name == "mod4" || name == "win" || name == "cmd")
    return "Super";
  return std::nullopt;
}

// A keysym in lower case ("d", "space", "return") as a keycap names it.
std::string key_keycap(std::string_view token) {
  // Only a name without capitals gets its first letter raised: "space" becomes "Space", while a
  // mixed-case name stays as it came. The ASCII comparisons do not depend on the locale.
  std::string key(token);
  const bool lower = std::ranges::none_of(key, [](unsigned char c) { return c >= 'A' && c <= 'Z'; });
  if (lower && !key.empty() && key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
  return key;
}

bool has_space(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

// Splits a desktop's description into keycaps, all or nothing: if any part is not understood, the
// whole trimmed text becomes a single label instead of a partly wrong chord. "Press <Super>d"
// gives "Super", "D"; "Ctrl+Shift+space" gives "Ctrl", "Shift", "Space".
std::vector<std::string> trigger_keycaps(std::string_view description) {
  const std::string_view text = platform::trim_token(description);
  if (text.empty()) return {};
  const std::vector<std::string> as_it_is{std::string(text)};
  std::string_view rest = text;
  // GNOME says "Press <Super>d".
  if (rest.size() > 6 && platform::lower_ascii(rest.substr(0, 6)) == "press ") rest = platform::trim_token(rest.substr(6));
  std::vector<std::string_view> modifiers;
  std::string_view key;
  if (rest.starts_with('<')) {
    // GTK's accelerator form: each modifier in angle brackets, then the key.
    while (rest.starts_with('<')) {
      const std::size_t close = rest.find('>');
      if (close == std::string_view::npos) return as_it_is;
      modifiers.push_back(rest.substr(1, close - 1));
      rest = rest.substr(close + 1);
    }
    key = platform::trim_token(rest);
  } else {
    std::size_t start = 0;
    for (;;) {
      const std::size_t plus = rest.find('+', start);
      const std::string_view token =
          platform::trim_token(rest.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
      // The token after the last plus is the key; those before it are taken as modifiers and
      // checked further down.
      if (plus == std::string_view::npos) {
        key = token;
        break;
      }
      modifiers.push_back(token);
      start = plus + 1;
    }
  }
  // A key that is missing, contains a space or is itself a modifier means this is not a chord:
  // "Ctrl+Shift" leaves "Shift" as the key and is shown unchanged.
  if (key.empty() || has_space(key) || modifier_keycap(key)) return as_it_is;
  std::vector<std::string> keys;
  for (std::string_view token : modifiers) {
    auto cap = modifier_keycap(platform::trim_token(token));
    if (!cap) return as_it_is;
    keys.push_back(*cap);
  }
  keys.push_back(key_keycap(key));
  return keys;
}

std::optional<settings::DesktopTrigger> desktop_trigger(StateRegistry& state, std::string_view chord) {
  auto* desktop = state.try_state<settings::DesktopShortcuts>();
  if (desktop == nullptr) return std::nullopt;
  const auto parsed = platform::parse_accelerator(chord);
  if (!parsed) return std::nullopt;
  // The lookup uses the text rebuilt from the parsed chord, so the caller's spelling need not
  // match the map's key as long as both name the same chord.
  const std::string name = platform::chord_text(*parsed);
  return desktop->with([&](const auto& by_chord) -> std::optional<settings::DesktopTrigger> {
    const auto found = by_chord.find(name);
    if (found == by_chord.end()) return std::nullopt;
    // Returned by value, so the caller holds no reference into the map once with has ended.
    return found->second;
  });
}

std::vector<std::string> dictation_keycaps(StateRegistry& state, std::string_view chord) {
  if (auto given = desktop_trigger(state, chord)) return std::move(given->keys);
  return shortcut_keycaps(chord);
}

void global_shortcut_page_operation(platform::App& app, Invocation invocation) {
  const std::string_view command = invocation.command;
  // Without a '|', find gives npos and adding 1 wraps to 0, so op is then the whole command.
  const std::string_view op = command.substr(command.find('|') + 1);
  const auto* body = std::get_if<nlohmann::ordered_json>(&invocation.body);
  // The order matters: indexing a const JSON object by a missing key is undefined, so contains has
  // to come before the type test. Each path from here answers the responder once and returns.
  if (body == nullptr || !body->is_object() || !body->contains("shortcut") || !(*body)["shortcut"].is_string()) {
    invocation.responder.reject(fmt::format("invalid args `shortcut` for command `{}`: expected a string", op));
    return;
  }
  const std::string text = (*body)["shortcut"].get<std::string>();
  if (op == "is_registered") {
    auto chord = platform::parse_accelerator(text);
    auto facility = facility_of(app.state());
    // Unparsable text or a missing facility resolves to false instead of rejecting.
    invocation.responder.resolve(chord && facility && facility->is_registered(*chord));
    return;
  }
  std::expected<void, ChordRefusal> done;
  if (op == "register") {
    done = register_shortcut(app.state(), text);
  } else if (op == "unregister") {
    done = unregister_shortcut(app.state(), text);
  } else {
    invocation.responder.reject(fmt::format("{} is not available in this shell", command));
    return;
  }
  if (!done) {
    invocation.responder.reject(done.error().invalid ? invalid_shortcut_text(text, done.error().message)
                                                     : done.error().message);
    return;
  }
  invocation.responder.resolve(nullptr);
}

void set_dictation_trigger(std::function<void(platform::App&)> trigger) { g_trigger.install(std::move(trigger)); }
void set_home_navigator(std::function<void(platform::App&)> navigate) { g_navigator.install(std::move(navigate)); }

void on_global_shortcut(platform::App& app, const platform::Chord& chord, platform::ShortcutState state) {
  // Acts on the press alone; otherwise one keystroke would trigger twice, on the way down and
  // again on release.
  if (state == platform::ShortcutState::released) return;
  StateRegistry& registry = app.state();
  const std::string dictation = registry.state<settings::CurrentShortcut>().get();
  const std::optional<std::string> show_window = registry.state<settings::OpenWindowShortcut>().get().registered;
  // Dictation is tested first, so it wins if both settings name the same chord. A press matching
  // neither still starts dictation, after a warning.
  if (parses_to(dictation, chord)) return trigger_dictation(app);
  if (parses_to(show_window, chord)) return navigate_home(app);
  log::warn(target, "global shortcut: a press matched neither registered chord \u2014 treating it as dictation");
  trigger_dictation(app);
}

bool dictation_trigger_installed() { return g_trigger.current() != nullptr; }
bool home_navigator_installed() { return g_navigator.current() != nullptr; }

}  // namespace zidivar_lib
