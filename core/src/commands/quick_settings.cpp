/*
 * Changes one quick setting at a time and spreads the change to the tray, the saved settings and
 * the open windows. Each writer stores the new value in the registry first, because the later
 * steps are handed only the registry or nothing at all. switch_continuous_listening works out a
 * cutoff and leaves the writing to apply_silence_ms.
 */
#include "commands/quick_settings.h"

#include <algorithm>

#include "lib/dispatch.h"
#include "lib/events.h"
#include "lib/log.h"
#include "pill/update.h"
#include "platform/shell.h"
#include "settings/persist_seam.h"
#include "settings/state.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::commands {
namespace {

// Used when LastSilenceCutoff still holds 0, meaning none was remembered.
constexpr std::uint32_t default_cutoff_ms = 2000;

}  // namespace

void apply_dictation_mode(StateRegistry& state, DictationMode mode) {
  state.state<settings::DictationModeState>().set(mode);
  tray::refresh_tray_menu(state);
  settings::persist_settings(state);
  announce_quick_settings();
  log::info(commands_target, "settings: dictation mode = {}",
            mode == DictationMode::flow ? "Polished (flow)" : "Live (instant)");
}

void apply_punctuation(StateRegistry& state, bool enabled) {
  state.state<settings::Punctuation>().store(enabled);
  tray::refresh_tray_menu(state);
  settings::persist_settings(state);  // a failure raises its own banner
  announce_quick_settings();
  log::info(commands_target, "settings: punctuation={}", enabled);
}

void apply_selected_mic(StateRegistry& state, std::optional<std::string> name) {
  if (name && name->empty()) name.reset();
  // Logged before the store, because the name is moved away on the next line.
  log::info(commands_target, "settings: selected mic = {}", name.value_or("(system default)"));
  state.state<SelectedMic>().set(std::move(name));
  tray::refresh_tray_menu(state);
  settings::persist_settings(state);
  announce_quick_settings();
}

void apply_spoken_punctuation(StateRegistry& state, bool enabled) {
  // Edits one field in place, so the rest of the transform settings keep their values.
  state.state<settings::TransformState>().with([&](transforms::TransformConfig& config) {
    config.spoken_punctuation = enabled;
  });
  settings::persist_settings(state);
  log::info(commands_target, "transforms: spoken_punctuation={}", enabled);
  tray::refresh_tray_menu(state);
  announce_quick_settings();
}

void apply_silence_ms(StateRegistry& state, std::uint32_t ms) {
  // Everything below uses the value in force, not the one asked for, so log, state and pill agree.
  const std::uint32_t cutoff = settings::silence_in_force(ms);
  if (cutoff == 0) {
    log::info(commands_target, "settings: continuous listening (no silence auto-stop)");
  } else {
    log::info(commands_target, "settings: silence cutoff = {} ms", cutoff);
    // Only a cutoff above 0 is remembered. Turning continuous listening on writes 0 to SilenceMs
    // but leaves this alone, which is how turning it off can bring the old value back.
    state.state<settings::LastSilenceCutoff>().set(cutoff);
  }
  state.state<settings::SilenceMs>().set(cutoff);
  // The pill's snapshot, not the quick-settings event, tells an open window
  // that keep-listening changed.
  pill::pill_update(state, pill::SilenceSet{cutoff == 0});
  tray::refresh_tray_menu(state);
  settings::persist_settings(state);
}

void switch_continuous_listening(StateRegistry& state, bool on) {
  const std::uint32_t remembered = state.state<settings::LastSilenceCutoff>().get();
  // With 3000 remembered, on gives 0 and off gives 3000 as silence_in_force adjusts it; with
  // nothing remembered, off starts from 2000. Repeating the same call gives the same result.
  const std::uint32_t cutoff = on ? 0 : settings::silence_in_force(remembered == 0 ? default_cutoff_ms : remembered);
  apply_silence_ms(state, cutoff);
}

void announce_quick_settings() {
  // A failure is only logged: the new value is already in place.
  if (auto sent = events::emit_to_all(events::quick_settings_changed); !sent)
    log::warn(commands_target, "could not announce a quick-setting change: {}", sent.error());
}

}  // namespace zidivar_lib::commands
