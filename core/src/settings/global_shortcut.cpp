#include "settings/global_shortcut.h"

#include <fmt/format.h>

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

bool parses_to(const std::optional<std::string>& text, const platform::Chord& chord) {
  if (!text) return false;
  auto parsed = platform::parse_accelerator(*text);
  return parsed && *parsed == chord;
}

void trigger_dictation(platform::App& app) {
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
  facility->set_handler([&app](const platform::Chord& chord, platform::ShortcutState state) {
    on_global_shortcut(app, chord, state);
  });
  app.state().manage_late<ShortcutFacility>();
  app.state().state<ShortcutFacility>().set(std::move(facility));
}

std::string invalid_shortcut_text(std::string_view text, std::string_view why) {
  return fmt::format("invalid shortcut '{}': {}", at_most(text), at_most(why));
}

std::optional<std::string_view> chord_takes_typing(const platform::Chord& chord) {
  if (chord.modifiers & (platform::mod_ctrl | platform::mod_alt | platform::mod_super)) return std::nullopt;
  const bool f_key = chord.key.size() > 1 && chord.key[0] == 'F' &&
                     chord.key.find_first_not_of("0123456789", 1) == std::string::npos;
  if (f_key) return std::nullopt;
  return (chord.modifiers & platform::mod_shift) ? shift_alone_text : key_alone_text;
}

std::expected<void, ChordRefusal> register_shortcut(StateRegistry& state, std::string_view text) {
  auto chord = platform::parse_accelerator(text);
  if (!chord) return std::unexpected(ChordRefusal{true, chord.error()});
  if (auto typing = chord_takes_typing(*chord)) return std::unexpected(ChordRefusal{true, std::string(*typing)});
  auto facility = facility_of(state);
  if (!facility) return std::unexpected(ChordRefusal{false, "no X display for system-wide shortcuts"});
  if (auto done = facility->register_chord(*chord); !done) return std::unexpected(ChordRefusal{false, done.error()});
  return {};
}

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
  return std::string(trimmed);
}

std::vector<std::string> shortcut_keycaps(std::string_view text) {
  std::vector<std::string> labels;
  std::size_t start = 0;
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

void global_shortcut_page_operation(platform::App& app, Invocation invocation) {
  const std::string_view command = invocation.command;
  const std::string_view op = command.substr(command.find('|') + 1);
  const auto* body = std::get_if<nlohmann::ordered_json>(&invocation.body);
  if (body == nullptr || !body->is_object() || !body->contains("shortcut") || !(*body)["shortcut"].is_string()) {
    invocation.responder.reject(fmt::format("invalid args `shortcut` for command `{}`: expected a string", op));
    return;
  }
  const std::string text = (*body)["shortcut"].get<std::string>();
  if (op == "is_registered") {
    auto chord = platform::parse_accelerator(text);
    auto facility = facility_of(app.state());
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
  if (state == platform::ShortcutState::released) return;
  StateRegistry& registry = app.state();
  const std::string dictation = registry.state<settings::CurrentShortcut>().get();
  const std::optional<std::string> show_window = registry.state<settings::OpenWindowShortcut>().get().registered;
  if (parses_to(dictation, chord)) return trigger_dictation(app);
  if (parses_to(show_window, chord)) return navigate_home(app);
  log::warn(target, "global shortcut: a press matched neither registered chord \u2014 treating it as dictation");
  trigger_dictation(app);
}

bool dictation_trigger_installed() { return g_trigger.current() != nullptr; }
bool home_navigator_installed() { return g_navigator.current() != nullptr; }

}  // namespace zidivar_lib
