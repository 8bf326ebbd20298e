#pragma once
// The quick-setting writers that the setting commands share with the tray:
// each changes its state object, rebuilds the tray menu, saves the settings
// and tells the windows, so that two surfaces over one value never disagree.
// A failed save never fails a writer: the banner reports it.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/app_state.h"
#include "lib/state_registry.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::commands {

void apply_dictation_mode(StateRegistry& state, DictationMode mode);
// Keep the punctuation the model adds.
void apply_punctuation(StateRegistry& state, bool enabled);
// An empty name counts as none: the system's default input.
void apply_selected_mic(StateRegistry& state, std::optional<std::string> name);
// Format as I speak.
void apply_spoken_punctuation(StateRegistry& state, bool enabled);
// The one writer of the silence cutoff; 0 keeps listening until the user stops.
void apply_silence_ms(StateRegistry& state, std::uint32_t ms);
// Keep listening on or off; off restores the user's own cutoff (2000 ms when
// none was ever set). The desired state, never a toggle.
void switch_continuous_listening(StateRegistry& state, bool on);
// Tells every window to read the settings again; no payload.
void announce_quick_settings();

}  // namespace zidivar_lib::commands
