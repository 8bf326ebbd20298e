#pragma once
// The pill's short-lived timers. Each carries the revision it was armed for
// and the controller ignores its event once the revision moved on, so no
// timer is ever cancelled. A timer's thread only waits: what it then does
// runs on the main thread, and not at all once the application is gone.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <system_error>

#include "passthrough/state.h"
#include "pill/state.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::pill {

inline constexpr std::chrono::milliseconds ATTENTION_HOLD{1200};
inline constexpr std::chrono::milliseconds COLLAPSE_AFTER{5000};
inline constexpr std::chrono::milliseconds RESULT_EXTRA{50};
inline constexpr std::chrono::milliseconds HOVER_FRESH{150};
inline constexpr std::chrono::milliseconds HOVER_RECHECK{100};

std::chrono::milliseconds hold_for_outcome(SessionOutcome outcome);

// After a change of the snapshot: the attention, collapse and result timers it calls for.
void arm_pill_timers(platform::App& app, PillController& controller, const PillSnapshot& snapshot);

// Whether the keeper saw the cursor over the pill less than 150 ms before `now`.
bool cursor_over_pill(const passthrough::HoverWatch& watch, std::chrono::steady_clock::time_point now);

// "pill hover: polls … yes … no … unknown … in-linger polls … yes …" and the last poll's facts.
std::string hover_report(const passthrough::HoverCounts& totals, std::uint64_t baseline_polls,
                         std::uint64_t baseline_yes);

// Runs `then` on the main thread once `wait` has passed, unless the
// application is gone by then; an error when no thread could wait.
std::expected<void, std::error_code> after(platform::App& app, PillController& controller, std::string name,
                                           std::chrono::milliseconds wait, std::function<void(platform::App&)> then);

}  // namespace zidivar_lib::pill
