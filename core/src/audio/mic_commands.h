#pragma once
// The two microphone commands of the web UI, as plain operations: the
// dispatcher reads their arguments, runs them (the list on its blocking pool)
// and sends the replies.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/devices.h"
#include "lib/state_registry.h"
#include "platform/microphone.h"

namespace zidivar_lib::audio {

// What the two commands hand on to their neighbours.
struct MicCommandHooks {
  platform::Microphones* microphones = nullptr;  // none: the system's
  // The tray keeps the list for its Microphone menu.
  std::function<void(std::vector<InputDeviceEntry>)> store_tray_mics;
  // The settings setter for the choice; without one the choice is only stored.
  std::function<void(std::optional<std::string>)> apply_selected_mic;
};

// `list_input_devices` (no arguments) → [{name, is_default, chosen}, …]. Never
// refuses: a device list that cannot be read is empty.
nlohmann::ordered_json list_input_devices(StateRegistry& state, const MicCommandHooks& hooks = {});
// Its answer when its work on the blocking pool ended without a result: `[]`.
nlohmann::ordered_json list_input_devices_failed(std::string_view why);

// `set_input_device` {name: string or null} → null. Any name is accepted,
// listed or not; an empty one means the system default.
void set_input_device(StateRegistry& state, std::optional<std::string> name, const MicCommandHooks& hooks = {});

}  // namespace zidivar_lib::audio
