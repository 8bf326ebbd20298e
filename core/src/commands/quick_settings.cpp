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

constexpr std::uint32_t min_silence_ms = 500;
constexpr std::uint32_t max_silence_ms = 5000;
constexpr std::uint32_t default_silence_cutoff_ms = 2000;

}  // namespace

void apply_punctuation(StateRegistry& state, bool enabled) {
  state.state<settings::Punctuation>().store(enabled);
  tray::refresh_tray_menu(state);
  settings::persist_settings(state);  // a failure raises its own banner
  announce_quick_settings();
  log::info(commands_target, "settings: punctuation={}", enabled);
}

void apply_spoken_punctuation(StateRegistry& state, bool enabled) {
  state.state<settings::TransformState>().with([&](transforms::TransformConfig& config) {
    config.spoken_punctuation = enabled;
  });
  settings::persist_settings(state);
  log::info(commands_target, "transforms: spoken_punctuation={}", enabled);
  tray::refresh_tray_menu(state);
  announce_quick_settings();
}

void apply_dictation_mode(StateRegistry& state, bool flow) {
  state.state<settings::DictationModeState>().set(flow ? DictationMode::flow : DictationMode::instant);
  tray::refresh_tray_menu(state);
  settings::persist_settings(state);
  announce_quick_settings();
  log::info(commands_target, "settings: dictation mode = {}", flow ? "Polished (flow)" : "Live (instant)");
}

void apply_silence_ms(platform::App& app, std::uint32_t ms) {
  StateRegistry& state = app.state();
  const std::uint32_t kept = ms == 0 ? 0 : std::clamp<std::uint32_t>(ms, min_silence_ms, max_silence_ms);
  state.state<settings::SilenceMs>().set(kept);
  if (kept != 0) state.state<settings::LastSilenceCutoff>().set(kept);
  settings::persist_settings(state);
  pill::pill_update(app, pill::SilenceSet{kept == 0});
}

void switch_continuous_listening(platform::App& app, bool on) {
  if (on) {
    apply_silence_ms(app, 0);
    return;
  }
  const std::uint32_t last = app.state().state<settings::LastSilenceCutoff>().get();
  apply_silence_ms(app, last == 0 ? default_silence_cutoff_ms : std::clamp<std::uint32_t>(last, min_silence_ms, max_silence_ms));
}

void announce_quick_settings() {
  if (auto sent = events::emit_to_all(events::quick_settings_changed); !sent)
    log::warn(commands_target, "could not announce a quick-setting change: {}", sent.error());
}

}  // namespace zidivar_lib::commands
