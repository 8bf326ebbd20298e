#pragma once
// The quick-setting writers that the setting commands share with the tray:
// each changes its state object, rebuilds the tray menu, saves the settings
// and tells the windows, so that two surfaces over one value never disagree.
#include "lib/state_registry.h"

namespace zidivar_lib::commands {

// Keep the punctuation the model adds.
void apply_punctuation(StateRegistry& state, bool enabled);
// Format as I speak.
void apply_spoken_punctuation(StateRegistry& state, bool enabled);
// Tells every window to read the settings again; no payload.
void announce_quick_settings();

}  // namespace zidivar_lib::commands
