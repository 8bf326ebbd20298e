#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/devices.h"
#include "lib/state_registry.h"

namespace zidivar_lib::tray {

using MicClock = std::chrono::steady_clock;

// A refresh of the microphone list that was started and has not stored yet.
struct RunningMicRefresh {
  std::uint64_t generation = 0;
  MicClock::time_point started;
};

struct TrayMicsState {
  // None until a listing has been stored.
  std::optional<std::vector<audio::InputDeviceEntry>> devices;
  std::optional<MicClock::time_point> last_start;
  std::optional<RunningMicRefresh> running;
  std::uint64_t generation = 0;
};

// The microphones behind the tray's Microphone submenu, listed on a thread of
// their own because the sound server's listing can stall.
struct TrayMics : Locked<TrayMicsState> {
  static constexpr std::string_view type_name = "zidivar_lib::tray::TrayMics";
};

}  // namespace zidivar_lib::tray
