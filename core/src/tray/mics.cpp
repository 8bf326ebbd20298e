/*
 * Keeps the tray's device list current without making the caller wait for a listing. A request is
 * first admitted or dropped under the TrayMics lock, where an admitted one gets a generation
 * number; the listing then runs on its own thread outside that lock. When it returns, its result
 * is stored only if its generation is still the running one, and a stored list that differs from
 * the previous one asks for a menu rebuild.
 */
#include "tray/mics.h"

#include "lib/log.h"
#include "lib/threads.h"
#include "platform/microphone.h"
#include "platform/shell.h"
#include "lib/io_error.h"
#include "tray/menu.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::tray {
namespace {

// The listing compared as the menu shows it: the command's chosen flag is the
// command's own business.
bool same_devices(const std::optional<std::vector<audio::InputDeviceEntry>>& a,
                  const std::optional<std::vector<audio::InputDeviceEntry>>& b) {
  // None and an empty list differ, so the first listing counts as a change even when it finds no
  // device.
  if (!a || !b) return !a && !b;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    const auto& x = (*a)[i];
    const auto& y = (*b)[i];
    if (x.name != y.name || x.earlier_name != y.earlier_name || x.is_default != y.is_default || x.chosen != y.chosen)
      return false;
  }
  return true;
}

}  // namespace

MicRefresh system_mic_refresh() {
  return MicRefresh{
      .now = [] { return MicClock::now(); },
      .enumerate = [] { return audio::enumerate_input_devices(platform::system_microphones()); },
      .spawn = [](std::string name, std::function<void()> body) -> std::expected<void, std::error_code> {
        auto started = spawn_thread(std::move(name), std::move(body));
        if (!started) return std::unexpected(started.error());
        return {};
      },
  };
}

void refresh_tray_mics(StateRegistry& state, const MicRefresh& with) {
  const MicClock::time_point now = with.now();
  auto& mics = state.state<TrayMics>();
  std::optional<std::uint64_t> generation;
  bool replacing = false;
  mics.with([&](TrayMicsState& s) {
    // Both limits count from a start. If a start at 0 s is still running, a request at 6 s is
    // dropped here and one at 30 s replaces it; if it has finished, 6 s passes and 3 s fails the
    // spacing.
    if (s.running && now - s.running->started < mic_refresh_stuck_after) return;
    if (s.last_start && now - *s.last_start < mic_refresh_spacing) return;
    replacing = s.running.has_value();
    generation = ++s.generation;
    s.running = RunningMicRefresh{*generation, now};
    s.last_start = now;
  });
  if (!generation) return;
  if (replacing) log::warn(tray_target, "tray microphone refresh: the last enumeration never returned — starting another");

  // The thread can outlive this call, so the callback and the number are copied; state is held by
  // reference and must outlive the thread.
  auto body = [&state, enumerate = with.enumerate, mine = *generation] {
    std::vector<audio::InputDeviceEntry> devices = enumerate();
    const bool current = state.state<TrayMics>().with([&](TrayMicsState& s) {
      // If generation 2 has replaced generation 1, a late return of 1 finds 2 here and its devices
      // are dropped.
      if (!s.running || s.running->generation != mine) return false;
      s.running.reset();
      return true;
    });
    if (current) store_tray_mics(state, std::move(devices));
  };
  if (auto started = with.spawn("zidivar-tray-mics", std::move(body)); !started) {
    // last_start stays set, so the next attempt after a failed start still waits out the spacing.
    mics.with([&](TrayMicsState& s) {
      if (s.running && s.running->generation == *generation) s.running.reset();
    });
    log::warn(tray_target, "could not spawn the tray microphone refresh ({})", io_error_text(started.error()));
  }
}

void refresh_tray_mics(platform::App& app) {
  static const MicRefresh system = system_mic_refresh();
  refresh_tray_mics(app.state(), system);
}

void store_tray_mics(StateRegistry& state, std::vector<audio::InputDeviceEntry> devices) {
  std::optional<std::vector<audio::InputDeviceEntry>> fresh(std::move(devices));
  const bool changed = state.state<TrayMics>().with([&](TrayMicsState& s) {
    const bool differs = !same_devices(s.devices, fresh);
    s.devices = std::move(fresh);
    return differs;
  });
  if (changed) refresh_tray_menu(state);
}

}  // namespace zidivar_lib::tray
