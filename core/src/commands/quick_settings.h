#pragma once
// The quick-setting writers that the setting commands share with the tray:
// each changes its state object, rebuilds the tray menu, saves the settings
// and tells the windows, so that two surfaces over one value never disagree.
#include <cstdint>

#include "lib/state_registry.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::commands {

// Keep the punctuation the model adds.
void apply_punctuation(StateRegistry& state, bool enabled);
// Format as I speak.
void apply_spoken_punctuation(StateRegistry& state, bool enabled);
// The dictation mode: Polished ("flow") when `flow`, else Live ("instant").
void apply_dictation_mode(StateRegistry& state, bool flow);
// The one writer of the silence cutoff: 0, or clamped to 500..5000 ms (the
// last non-zero value is remembered); the pill learns whether it is 0.
void apply_silence_ms(platform::App& app, std::uint32_t ms);
// Continuous listening is a cutoff of 0; turning it off restores the last cutoff.
void switch_continuous_listening(platform::App& app, bool on);
// Tells every window to read the settings again; no payload.
void announce_quick_settings();

}  // namespace zidivar_lib::commands
