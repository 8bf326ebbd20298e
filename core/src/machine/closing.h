#pragma once
// The end of a dictation after its text was or was not delivered: the
// four-second "Not typed" linger, the nothing-heard report, and the overlay
// finish that waits for the session's deliveries to be decided and hands the
// settled outcome to the main thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/neighbours.h"
#include "lib/app_state.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::machine {

using App = platform::App;

inline constexpr std::string_view cleanup_emptied_sentence =
    "Your cleanup rules removed everything in that dictation, so there was nothing left to type.";

// On "zidivar-stt" after a refused Polished delivery.
void begin_not_typed_linger(App& app, std::uint64_t session, const std::string& sentence);

// Body of "zidivar-inject-error-delay", and its step on the main thread.
void end_not_typed_linger(App& app, std::uint64_t session);
void finish_not_typed_linger(App& app, std::uint64_t session);

void report_nothing_heard(App& app, std::uint64_t session, const std::optional<std::string>& sentence);

// Body of "zidivar-overlay-finish".
void overlay_finish(App& app, std::uint64_t session, StopReason reason);

// On the main thread once the session's outcome is settled: the pill's result
// face, the "done" cue, and the recovery window for a pending notice.
void finish_session_result(App& app, std::uint64_t session, StopReason reason, audio::OutcomeLevel outcome);

}  // namespace zidivar_lib::machine
