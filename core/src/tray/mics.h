#pragma once
// The tray's microphone list: listed on a detached thread "zidivar-tray-mics"
// at most once every 5 seconds, a listing older than 30 seconds counted as
// stuck and replaced, and only the newest listing allowed to store.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "audio/devices.h"
#include "lib/state_registry.h"
#include "tray/state.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::tray {

inline constexpr auto mic_refresh_spacing = std::chrono::seconds(5);
inline constexpr auto mic_refresh_stuck_after = std::chrono::seconds(30);

// What a refresh uses: the clock, the listing and the thread start.
struct MicRefresh {
  std::function<MicClock::time_point()> now;
  std::function<std::vector<audio::InputDeviceEntry>()> enumerate;
  std::function<std::expected<void, std::error_code>(std::string name, std::function<void()> body)> spawn;
};
// The system's clock, the sound server's devices and a detached thread.
MicRefresh system_mic_refresh();

void refresh_tray_mics(StateRegistry& state, const MicRefresh& with);
void refresh_tray_mics(platform::App& app);

// Stores a listing; the menu is rebuilt only when the list changed.
void store_tray_mics(StateRegistry& state, std::vector<audio::InputDeviceEntry> devices);

}  // namespace zidivar_lib::tray
