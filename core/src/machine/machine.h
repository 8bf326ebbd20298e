#pragma once
// The dictation state machine: the one AppState of the program and every
// change of it. A change is a compare-and-set from the state the caller
// expects (`try_transition`) or, on the transcription path, an unconditional
// set (`set_app_state`); both then run the effects of leaving the old state
// and entering the new one in a fixed order, on the requesting thread and
// under the caller's start gate.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app_state.h"
#include "state/state_holder.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::machine {

using state::AppState;
using App = platform::App;

inline constexpr std::string_view target = "zidivar_lib::machine";

// What a transition stores as the stop reason; none keeps the stored one.
using ReasonUpdate = std::optional<StopReason>;
inline constexpr ReasonUpdate keep_reason = std::nullopt;

// {"state": name, "session_id": id}
nlohmann::ordered_json state_payload(AppState state, std::uint64_t session);

// Answers the from-state when the change was made, nothing when it was skipped.
std::optional<AppState> try_transition(App& app, AppState from, AppState to, ReasonUpdate reason,
                                       std::uint32_t trailing_silence_ms);

// Sets the state whatever it is; nothing happens when it already is `to`.
void set_app_state(App& app, AppState to);

// Where a stop of the running session leads (idle or thinking); claims the stop.
AppState explicit_stop_target(App& app);
std::optional<AppState> explicit_stop_transition(App& app, AppState target_state);

// An ending the listen worker decided on its own.
struct AutoStopRequest {
  std::uint64_t session = 0;
  AppState target = AppState::idle;
  std::uint32_t trailing_silence_ms = 0;
};

// Posts `apply_auto_stop` to the main thread; false (logged) when it cannot.
bool post_auto_stop(App& app, AutoStopRequest request);
// Starts "zidivar-transition", which posts the request.
void spawn_transition_helper(App& app, AutoStopRequest request);
// Main thread, under the start gate: the stop, when the session is still current.
void apply_auto_stop(App& app, AutoStopRequest request);

// A failure of a session that produced no text: its verdict becomes a problem
// and the sentence a history error row.
void file_session_failure(App& app, std::uint64_t session, const std::string& sentence);

bool is_session_cancelled(App& app, std::uint64_t session);

inline constexpr std::size_t cancelled_sessions_kept = 16;

// The state as it stands, and the session id as it stands.
AppState current_state(App& app);
std::uint64_t current_session(App& app);

}  // namespace zidivar_lib::machine
