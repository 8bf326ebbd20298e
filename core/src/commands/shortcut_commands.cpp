/*
 * Changes the two system-wide chords, one for dictation and one for showing the window, and keeps
 * the stored value, the real registration and the displayed keys in step. Both setters check the
 * text, refuse the chord the other one holds, release the old registration and only then try the
 * new one. Where the desktop binds the keys itself, desktop_assigned records what it chose.
 * Changes to the dictation key end in show_dictation_keys, which passes them to the pill and the
 * pages.
 */
#include "commands/shortcut_commands.h"

#include <fmt/format.h>

#include <filesystem>

#include "lib/events.h"
#include "lib/json_limits.h"
#include "platform/desktop_session.h"
#include "lib/log.h"
#include "settings/global_shortcut.h"
#include "settings/persist_seam.h"
#include "pill/update.h"

namespace zidivar_lib::commands {
namespace {

// Compares the parsed chords, so two spellings of one combination count as equal. Text that does
// not parse equals nothing, not even itself, so an empty or broken stored chord never blocks a new
// one.
bool same_chord(const std::string& a, const std::string& b) {
  auto left = platform::parse_accelerator(a);
  auto right = platform::parse_accelerator(b);
  return left && right && *left == *right;
}

// Null and blank text both mean "clear the shortcut". Other text is passed on as it came, with any
// surrounding spaces.
std::optional<std::string> requested_chord(std::optional<std::string> combo) {
  if (!combo || combo->find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
  return combo;
}

}  // namespace

Json to_json(const SetOpenWindowShortcutError& error) {
  return Json{{"message", error.message}, {"bound", error.bound ? Json(*error.bound) : Json(nullptr)}};
}

std::expected<void, std::string> set_shortcut(CommandContext& context, std::string combo) {
  StateRegistry& state = context.state;
  // Checked before anything is released, so a refused chord leaves the working shortcut
  // registered.
  if (auto parsed = platform::parse_accelerator(combo); !parsed) {
    return std::unexpected(invalid_shortcut_text(combo, parsed.error()));
  } else if (auto typing = chord_takes_typing(*parsed)) {
    return std::unexpected(std::string(*typing));
  }
  const std::string old = state.state<settings::CurrentShortcut>().get();
  // Sentences and log lines repeat the chords only in part: the page can send
  // any length, and a hand-edited settings file can hold any length.
  const std::string asked = at_most(combo);
  const std::string was = at_most(old);
  auto* kept = state.try_state<settings::ShortcutKeptForFile>();
  // This compares the text and not the parsed chord, so another spelling of the same combination
  // goes through the release and registration below.
  if (combo == old) {
    // Choosing the chord that start-up fell back to makes it the user's own.
    if (kept != nullptr && kept->with([](std::optional<std::string>& k) { return std::exchange(k, std::nullopt); })) {
      // The exchange returns the earlier value and leaves nothing in its place, so the file is
      // written only when there was a kept chord to drop.
      settings::persist_settings(state);
    }
    return {};
  }
  const std::optional<std::string> configured = state.state<settings::OpenWindowShortcut>().get().saved;
  // Tested against the saved chord, not the registered one: a show-window chord that is stored but
  // not active still reserves its combination.
  if (configured && same_chord(*configured, combo)) {
    return std::unexpected(fmt::format(
        "'{}' is already the shortcut that opens the ZidiVar window. Pick a different combination, or clear that one "
        "first.",
        asked));
  }
  // An empty or unparsable old chord has nothing to release. The answer is used again below to
  // choose the failure sentence and to decide whether a restore is worth trying.
  const bool old_parses = platform::parse_accelerator(old).has_value();
  if (old_parses) {
    // A failed release is only logged and the new chord is still tried, unlike in
    // set_open_window_shortcut, where it ends the call.
    if (auto released = unregister_shortcut(state, old); !released) {
      log::warn(commands_target, "set_shortcut: unregister of old '{}' failed: {}", was,
                at_most(released.error().message));
    }
  }
  auto registered = register_shortcut(state, combo);
  if (registered) {
    // Must come before show_dictation_keys, whose event looks up the desktop's key through
    // CurrentShortcut and would otherwise describe the old chord.
    state.state<settings::CurrentShortcut>().set(combo);
    if (kept != nullptr) kept->set(std::nullopt);
    settings::persist_settings(state);
    show_dictation_keys(state, combo);
    log::info(commands_target, "global shortcut changed: '{}' \u2192 '{}'", was, asked);
    return {};
  }
  const std::string e = at_most(registered.error().message);
  std::string sentence;
  // From here on CurrentShortcut and the settings file keep the old chord; only the registration
  // and the displayed keys can differ. The empty case is tested first so that no sentence quotes
  // an empty name as the previous shortcut.
  if (old.empty()) {
    show_dictation_keys(state, std::nullopt);
    sentence = fmt::format(
        "could not register '{}': {}. No previous shortcut is configured, so the app now has no global shortcut.",
        asked, e);
  } else if (!old_parses) {
    show_dictation_keys(state, std::nullopt);
    sentence = fmt::format(
        "could not register '{}': {}. The previous shortcut '{}' is not valid and could not be restored, so the app "
        "now has no global shortcut.",
        asked, e, was);
  } else if (auto restored = register_shortcut(state, old); restored) {
    // The old chord was released above, so keeping it takes a real second registration, and its
    // keys are shown only because that one succeeded.
    show_dictation_keys(state, old);
    sentence = fmt::format("could not register '{}': {}. The previous shortcut '{}' is still active.", asked, e, was);
  } else {
    show_dictation_keys(state, std::nullopt);
    sentence = fmt::format(
        "could not register '{}': {}. The previous shortcut '{}' also could not be restored ({}), so the app now has "
        "no global shortcut.",
        asked, e, was, at_most(restored.error().message));
  }
  log::warn(commands_target, "set_shortcut: {}", sentence);
  return std::unexpected(sentence);
}

std::expected<void, SetOpenWindowShortcutError> set_open_window_shortcut(CommandContext& context,
                                                                         std::optional<std::string> combo) {
  StateRegistry& state = context.state;
  auto& chords = state.state<settings::OpenWindowShortcut>();
  const std::optional<std::string> requested = requested_chord(std::move(combo));
  const settings::OpenWindowChords before = chords.get();
  const std::string dictation = state.state<settings::CurrentShortcut>().get();
  // `bound` tells the page which chord is stored after the refusal: the earlier one while nothing
  // has changed, none once the old chord has been given up. The log line says only whether there
  // is one.
  auto reject = [](std::string message, const std::optional<std::string>& bound) {
    log::warn(commands_target, "set_open_window_shortcut: rejected (nothing bound: {})", !bound.has_value());
    return std::unexpected(SetOpenWindowShortcutError{std::move(message), bound});
  };
  if (requested) {
    auto parsed = platform::parse_accelerator(*requested);
    if (!parsed) return reject("That is not a key combination ZidiVar can register.", before.saved);
    if (auto typing = chord_takes_typing(*parsed)) return reject(std::string(*typing), before.saved);
    if (same_chord(*requested, dictation)) {
      return reject("That is already your dictation shortcut. Pick a different combination.", before.saved);
    }
  }
  // Covers clearing what is already clear as well as sending the stored text again; neither
  // releases or saves anything.
  if (requested == before.saved) return {};
  // Releases the registered chord rather than the saved one, since the two can differ. A failure
  // returns before any state is written, which is what lets the sentence say that nothing was
  // changed.
  if (before.registered && platform::parse_accelerator(*before.registered)) {
    if (auto released = unregister_shortcut(state, *before.registered); !released) {
      return reject(
          "ZidiVar could not release the current shortcut, so it is still active and nothing was changed. Restarting "
          "ZidiVar will clear it.",
          before.saved);
    }
  }
  if (!requested) {
    chords.set({});
    settings::persist_settings(state);
    log::info(commands_target, "settings: show-window shortcut is now {}", "unbound");
    return {};
  }
  if (register_shortcut(state, *requested)) {
    // Saved and registered are set together, the pair that get_open_window_shortcut_active
    // requires to be equal.
    chords.set({requested, requested});
    settings::persist_settings(state);
    log::info(commands_target, "settings: show-window shortcut is now {}", "bound");
    return {};
  }
  // The old chord is already released: the stored value must say what will
  // really happen at the next start.
  chords.set({});
  settings::persist_settings(state);
  const std::optional<std::string> unbound;
  return reject(
      "Something else is already using that combination, so no show-window shortcut is set. The tray icon still opens "
      "ZidiVar.",
      unbound);
}

bool get_open_window_shortcut_active(settings::OpenWindowShortcut& chords) {
  const settings::OpenWindowChords now = chords.get();
  return now.saved && now.registered && *now.saved == *now.registered;
}

// A program made only of the listed characters is left bare: /opt/zv gives /opt/zv --toggle.
// Anything else, an empty name included, is put in single quotes, so /opt/my app/zv gives '/opt/my
// app/zv' --toggle.
std::string toggle_command(const std::string& program) {
  const bool plain = !program.empty() && program.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                   "0123456789/._-+") == std::string::npos;
  if (plain) return program + " --toggle";
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : program) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "' --toggle";
}

Json get_shortcut_binding(CommandContext& context) {
  const platform::DesktopSession session = platform::desktop_session_from_environment();
  if (!session.wayland) return nullptr;
  // The mere presence of this state in the registry means that the desktop binds the chords, so
  // there is no command for the user to bind.
  if (context.state.try_state<settings::DesktopShortcuts>() != nullptr) {
    return Json{{"assigned", assigned_trigger_json(context.state)}};
  }
  // The program as it runs, so the binding works wherever the release was
  // unpacked, on the search path or not.
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, the bare name is used, and the binding then depends on the search
  // path.
  return Json{{"desktop", platform::desktop_word(session.desktop)},
              {"command", toggle_command(error ? std::string("zidivar") : program.string())}};
}

Json assigned_trigger_json(StateRegistry& state) {
  // Looked up by the dictation chord now in force, so a key given to the show-window chord is not
  // reported here.
  const auto given = desktop_trigger(state, state.state<settings::CurrentShortcut>().get());
  if (!given) return nullptr;
  return Json{{"trigger", given->description}, {"keys", given->keys}};
}

void desktop_assigned(StateRegistry& state, const platform::Chord& chord, const std::string& description) {
  auto* desktop = state.try_state<settings::DesktopShortcuts>();
  if (desktop == nullptr) return;
  std::vector<std::string> keys = trigger_keycaps(description);
  // Tells whether the record really changed: removing an absent entry or repeating the same key
  // gives false, and the function then ends without updating the pill or the pages.
  const bool changed = desktop->with([&](auto& by_chord) {
    const std::string name = platform::chord_text(chord);
    // The test is on the keycaps, so a description that yields none also removes the entry.
    if (keys.empty()) return by_chord.erase(name) > 0;
    settings::DesktopTrigger given{description, std::move(keys)};
    // try_emplace gets a copy, which leaves `given` whole for the comparison and the move below
    // when the chord already has an entry.
    auto [it, added] = by_chord.try_emplace(name, given);
    if (!added && it->second == given) return false;
    it->second = std::move(given);
    return true;
  });
  if (!changed) return;
  // Whichever chord it was: the dictation chord may have changed meanwhile.
  const std::string current = state.state<settings::CurrentShortcut>().get();
  const auto parsed = platform::parse_accelerator(current);
  auto* held = state.try_state<ShortcutFacility>();
  const auto facility = held != nullptr ? held->get() : nullptr;
  // Keys are shown only for a chord the facility really holds. With no facility, or a stored chord
  // that does not parse, the pill is told that there is none.
  const bool registered = parsed && facility && facility->is_registered(*parsed);
  show_dictation_keys(state, registered ? std::optional(current) : std::nullopt);
}

// The two listeners are fed from different sources: the pill from `registered`, the event from
// CurrentShortcut. A caller that changes the chord must therefore store it before calling this.
void show_dictation_keys(StateRegistry& state, const std::optional<std::string>& registered) {
  pill::pill_update(state, pill::ShortcutChanged{registered ? std::optional(dictation_keycaps(state, *registered))
                                                            : std::nullopt});
  if (state.try_state<settings::DesktopShortcuts>() == nullptr) return;
  // Before the windows exist nothing hears it: the pages read the key as they load.
  (void)events::emit_to_all(events::shortcut_assigned, assigned_trigger_json(state));
}

}  // namespace zidivar_lib::commands
