#include "audio/mic_commands.h"

#include <exception>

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
  std::vector<InputDeviceEntry> entries;
  try {
    entries = enumerate_input_devices(microphones_of(hooks));
  } catch (const std::exception&) {
    // The library's own text may carry anything; the log says only what ended.
    log::warn(target, "list_input_devices: blocking task failed: {}", "the device listing ended abnormally");
  }
  if (hooks.store_tray_mics) hooks.store_tray_mics(entries);

  if (auto stored = state.state<SelectedMic>().get()) {
    for (InputDeviceEntry& entry : entries) {
      if (entry.name != *stored) continue;
      entry.chosen = true;
      break;
    }
  }
  auto reply = nlohmann::ordered_json::array();
  for (const InputDeviceEntry& entry : entries) reply.push_back(to_json(entry));
  return reply;
}

void set_input_device(StateRegistry& state, std::optional<std::string> name, const MicCommandHooks& hooks) {
  if (name && name->empty()) name.reset();
  if (hooks.apply_selected_mic) {
    hooks.apply_selected_mic(std::move(name));
  } else {
    log::info("zidivar_lib::settings", "settings: selected mic = {}", name.value_or("(system default)"));
    state.state<SelectedMic>().set(std::move(name));
  }
}

}  // namespace zidivar_lib::audio
