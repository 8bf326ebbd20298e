#pragma once
// The one way the program changes the pill: `pill_update` reduces an event
// in the controller, publishes the snapshot when it changed, applies the
// window's change and arms the pill's timers.
#include <cstdint>
#include <initializer_list>

#include "pill/events.h"
#include "lib/state_registry.h"
#include "pill/state.h"
#include "platform/shell.h"

namespace zidivar_lib::pill {

// Any thread. It never waits on the main thread: callers may hold the start
// gate or the session gate. A show decided off the main thread is posted there.
PillUpdate pill_update(platform::App& app, const PillEvent& event);

// For callers that hold only the registry: `pill_update` on the running
// application, or, before set-up registered it, the controller alone (there
// is no window to change and no page to tell yet).
void pill_update(StateRegistry& state, const PillEvent& event);

// The reducer with its window change, without publishing, timers or the retry
// thread: the settings load and the retry thread call it directly.
PillUpdate apply_pill_event(PillController& controller, platform::App& app, const PillEvent& event);

// The settings load's events (the pinned flag, the slot, the keycaps, the
// silence policy), applied before any window exists: nothing is published
// and no window is touched.
void apply_loaded_settings(PillController& controller, std::initializer_list<PillEvent> loaded);

// Read under the controller's lock.
PillSnapshot pill_snapshot(platform::App& app);
std::uint64_t current_pill_revision(platform::App& app);

// Main thread: the overlay window to its default spot, or to the saved place
// when that is on a screen. Both log what they could not do.
void place_overlay(platform::App& app, platform::Window& overlay);
platform::ShellResult<> move_overlay_to_default_spot(platform::App& app, platform::Window& overlay);

// Starts the retry thread that repeats a refused window change.
void start_pill_retry(platform::App& app, PillController& controller);

}  // namespace zidivar_lib::pill
