#include "commands/quick_settings.h"

#include "lib/dispatch.h"
#include "lib/events.h"
#include "lib/log.h"
#include "settings/persist_seam.h"
#include "settings/state.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::commands {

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

void announce_quick_settings() {
  if (auto sent = events::emit_to_all(events::quick_settings_changed); !sent)
    log::warn(commands_target, "could not announce a quick-setting change: {}", sent.error());
}

}  // namespace zidivar_lib::commands
