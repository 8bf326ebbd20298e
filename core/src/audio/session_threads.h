#pragma once
// The short-lived threads and helpers around a dictation's listen worker: the
// transition helper that carries an ending the worker decided to the main
// thread, the filing of a session's report sentences, the pending delivery
// that a drain or a cancel hands to the chunk worker, and the two watchers
// that decide nothing here (the mute check and the hold's foreground watcher).
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "audio/neighbours.h"
#include "state/state_holder.h"

namespace zidivar_lib::audio {

// Starts a detached named thread with the default stack.
using SpawnThread = std::function<std::expected<void, std::error_code>(std::string name, std::function<void()> body)>;
std::expected<void, std::error_code> spawn_named_thread(std::string name, std::function<void()> body);

// Thread "zidivar-transition": posts the automatic stop of `session` to the
// main thread, then ends. A refused thread files a problem report instead.
void spawn_transition_helper(std::shared_ptr<Neighbours> neighbours, std::uint64_t session, state::AppState target,
                             std::uint32_t trailing_silence_ms, const SpawnThread& spawn = spawn_named_thread);

// Each sentence becomes a history error row ("notice" below unconfirmed,
// otherwise "problem") and raises the session's outcome to `level`.
void file_session_reports(Neighbours& neighbours, std::uint64_t session, OutcomeLevel level,
                          const std::vector<std::string>& sentences);

// One more undecided delivery for the session, settled when the guard is
// released; an empty guard when the verdict belongs to another session.
DeliveryGuard pending_delivery_task(std::shared_ptr<Neighbours> neighbours, std::uint64_t session);

// Mute checks running, process-wide; the listen worker starts none while four run.
std::atomic<std::uint64_t>& mute_checks_in_flight();

// Body of "zidivar-mic-mute". The sound server reports no muted microphone
// here, so the check only takes itself off the count.
void mic_mute_check(std::atomic<std::uint64_t>& in_flight);

// Body of "zidivar-hold-foreground". The application in front carries no
// identity here, so the comparison with the session's target can only answer
// "cannot tell": the watcher sleeps in 100 ms steps until it is stopped and
// never raises `verdict`.
void hold_foreground_watcher(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> verdict);

}  // namespace zidivar_lib::audio
