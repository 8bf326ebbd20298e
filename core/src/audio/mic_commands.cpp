/*
 * Answers the web UI's device list and takes its choice of microphone. Listing enumerates the
 * devices, marks the stored choice and turns the entries into JSON; setting goes through the
 * settings hook when there is one, else straight into the state that listing reads.
 */
#include "audio/mic_commands.h"

#include "lib/app_state.h"
#include "lib/log.h"

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::commands";

platform::Microphones& microphones_of(const MicCommandHooks& hooks) {
  return hooks.microphones ? *hooks.microphones : platform::system_microphones();
}

}  // namespace

nlohmann::ordered_json list_input_devices(StateRegistry& state, const MicCommandHooks& hooks) {
  std::vector<InputDeviceEntry> entries = enumerate_input_devices(microphones_of(hooks));
  // The tray's copy is made before the stored choice is marked below.
  if (hooks.store_tray_mics) hooks.store_tray_mics(entries);

  if (auto stored = state.state<SelectedMic>().get()) {
    for (InputDeviceEntry& entry : entries) {
      if (entry.name != *stored) continue;
      entry.chosen = true;
      // With two devices of the same name, just the first is marked.
      break;
    }
  }
  auto reply = nlohmann::ordered_json::array();
  for (const InputDeviceEntry& entry : entries) reply.push_back(to_json(entry));
  return reply;
}

nlohmann::ordered_json list_input_devices_failed(std::string_view why) {
  log::warn(target, "list_input_devices: blocking task failed: {}", why);
  return nlohmann::ordered_json::array();
}

void set_input_device(StateRegistry& state, std::optional<std::string> name, const MicCommandHooks& hooks) {
  // Both branches below then see a single form of the system default.
  if (name && name->empty()) name.reset();
  if (hooks.apply_selected_mic) {
    hooks.apply_selected_mic(std::move(name));
  } else {
    log::info("zidivar_lib::settings", "settings: selected mic = {}", name.value_or("(system default)"));
    state.state<SelectedMic>().set(std::move(name));
  }
}

}  // namespace zidivar_lib::audio
