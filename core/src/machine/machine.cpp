/*
 * Carries out the changes of the dictation state: a change is first stored under the state lock,
 * then `transition` runs its effects on the calling thread and emits the state event after them.
 * Leaving listening for thinking hands the recording to a transcription thread, while leaving it
 * for idle closes the capture on the spot. Reaching idle also starts the overlay finish and, when
 * a dictation is queued behind the ended session, that dictation's start. Auto-stops are posted to
 * the main thread, where they take the start gate and compare session ids before they stop
 * anything.
 */
#include "machine/machine.h"

#include "audio/segment_handshake.h"

#include <chrono>
#include <future>

#include "audio/chunk.h"
#include "audio/listen_session.h"
#include "command_table.h"
#include "lib/heap.h"
#include "lib/log.h"
#include "machine/capture_neighbours.h"
#include "machine/closing.h"
#include "machine/neighbours.h"
#include "machine/state.h"
#include "machine/trigger.h"
#include "pill/update.h"
#include "platform/shell.h"
#include "session_open/open.h"
#include "session_open/session_id.h"
#include "settings/state.h"
#include "transcribe/transcriber.h"
#include "verdict/verdict.h"

namespace zidivar_lib::machine {
namespace {

constexpr std::string_view stt_refused_sentence =
    "The system refused a new thread, so that recording couldn't be transcribed.";

// Declared ahead because a refused thread makes on_enter_thinking run a second transition, to
// idle, from inside the first.
void transition(App& app, AppState from, AppState to, std::uint64_t session);

// Answers false when the transcription thread was refused and the machine
// already went on to idle, which ends this transition. The thread waits for
// `announced`: it moves the machine on from its own thread, and its typing or
// idle must not reach listeners before the thinking it follows.
bool on_enter_thinking(App& app, AppState from, std::shared_future<void> announced) {
  StateRegistry& s = app.state();
  Samples samples;
  // From any other state there is no recording to take and the samples stay empty. Swapping the
  // slot to null under its lock means a later on_enter_idle finds nothing there and doesn't stop
  // the same capture twice.
  if (from == AppState::listening) {
    const bool had = s.state<AudioSession>().with([&](std::shared_ptr<ListenSession>& held) {
      if (!held) return false;
      auto session = std::exchange(held, nullptr);
      samples = audio::stop_listen_session(*session);
      return true;
    });
    if (!had) log::warn(target, "on_enter_thinking: expected an active ListenSession");
  }
  // The division turns the sample count into seconds: 48000 samples are logged as 3.00s.
  log::info(target, "thinking: transcribing {} samples ({:.2f}s)", samples.size(),
            static_cast<double>(samples.size()) / 16000.0);

  // The id is fixed before the thread starts, so the text stays with the session that was recorded
  // even if the current id moves on during transcription.
  std::uint64_t routed = 0;
  if (auto routing = s.state<SessionRoutingState>().get()) {
    routed = *routing;
  } else {
    log::warn(target, "on_enter_thinking: no session routing snapshot — falling back to the machine's current "
                      "session id");
    routed = current_session(app);
  }
  // Stays empty when no transcriber is registered or no model is loaded; the thread starts
  // regardless, so run_transcription has to accept none.
  std::optional<transcribe::LoadedModel> model;
  if (auto* transcriber = s.try_state<transcribe::Transcriber>()) model = transcriber->loaded->get();

  auto n = neighbours();
  // Behind a shared_ptr, copying the lambda into a std::function doesn't copy the recording, and
  // the thread can still move the samples out although the lambda's captures are const.
  auto carried = std::make_shared<Samples>(std::move(samples));
  auto started = n->spawn("zidivar-stt", [&app, n, carried, model, routed, announced] {
    announced.wait();
    n->run_transcription(app, std::move(*carried), model, routed);
  });
  if (started) return true;

  // No thread will move the machine on, so this path ends the session itself: failure filed,
  // verdict settled, state set to idle.
  log::error(target, "could not spawn the STT worker ({})", started.error().message());
  file_session_failure(app, routed, std::string(stt_refused_sentence));
  verdict::settle_verdict(s.state<verdict::DeliveryVerdict>(), routed);
  std::optional<AppState> left;
  // If the state is idle by now, `left` stays empty and the idle effects don't run a second time.
  s.state<state::StateHolder>().with([&](AppState& st) {
    if (st != AppState::idle) left = std::exchange(st, AppState::idle);
  });
  if (left) transition(app, *left, AppState::idle, current_session(app));
  return false;
}

void on_enter_idle(App& app, std::uint64_t session) {
  StateRegistry& s = app.state();
  const StopReason reason = s.state<LastStopReason>().get();
  // Holds a capture when idle follows listening directly. After thinking the slot is already
  // empty, so nothing is closed and no end marker is sent from here.
  s.state<AudioSession>().with([&](std::shared_ptr<ListenSession>& held) {
    if (!held) return;
    auto listen = std::exchange(held, nullptr);
    if (reason == StopReason::cancel) {
      log::debug(target, "on_enter_idle: cancelling ListenSession (discard unsent)");
      // The id is recorded before the capture is cancelled, so is_session_cancelled answers true
      // while the capture winds down. With 16 ids kept, a seventeenth cancel pushes out the
      // oldest.
      s.state<CancelledSessions>().with([&](std::deque<std::uint64_t>& ring) {
        if (ring.size() >= cancelled_sessions_kept) ring.pop_front();
        ring.push_back(session);
      });
      (void)audio::cancel_listen_session(*listen);
    } else {
      log::debug(target, "on_enter_idle: stopping ListenSession (flush final chunk)");
      (void)audio::stop_listen_session(*listen);
    }
    // A drain thread that took the session's unsent chunks ends the stream itself.
    if (listen->drain && listen->drain->load()) return;
    // The early return above leaves just this lambda; the overlay finish below still runs.
    auto marker = audio::Chunk::end_marker(session, audio::pending_delivery_task(capture_neighbours(app), session));
    if (auto* channel = s.try_state<audio::ChunkChannel>()) {
      audio::Sender<audio::Chunk> sender = channel->sender;
      (void)sender.try_send(marker);
    }
  });

  // On its own thread because overlay_finish may wait for the session's deliveries, which would
  // hold up the caller and its start gate.
  auto n = neighbours();
  auto started = n->spawn("zidivar-overlay-finish", [&app, session, reason] {
    overlay_finish(app, session, reason);
    // The session's audio and its deliveries are done with: what their
    // threads freed would otherwise stay with the process.
    heap::give_back_freed_memory();
  });
  if (!started) {
    log::error(target, "could not spawn the overlay-finish thread ({}) — releasing the pill immediately",
               started.error().message());
    pill::pill_update(app, pill::SessionReleased{session});
  }
  pill::pill_update(app, pill::SessionPhaseSet{session, pill::SessionPhase::finalizing});
}

// The new state is already stored when this starts, so `from` is the one record of what was left.
void transition(App& app, AppState from, AppState to, std::uint64_t session) {
  StateRegistry& s = app.state();
  log::info(target, "state: {} → {}", state::to_string(from), state::to_string(to));
  if (from == AppState::listening) {
    s.state<SessionEnd>().with([](std::optional<std::chrono::steady_clock::time_point>& end) {
      // An end time that was stamped earlier is kept.
      if (!end) end = std::chrono::steady_clock::now();
    });
  }
  // Posted, never called here: the caller holds the start gate, and the
  // window work runs on the main thread (inline when this is the main thread).
  if (to != AppState::idle) {
    (void)app.post([&app, n = neighbours()] { n->reconcile_failure_window(app, true); });
  }

  // Kept, unset, until the change is announced; dropped unset on an early end,
  // which releases the waiting thread too.
  std::promise<void> thinking_announced;
  switch (to) {
    case AppState::listening:
      session_open::on_enter_listening(app);
      // The id passed in was read before on_enter_listening ran; reading it again makes the event
      // below name the session now in force.
      session = current_session(app);
      break;
    case AppState::thinking:
      // On false the nested transition has already emitted idle. Returning here keeps a late
      // thinking event and the transcribing phase from following it.
      if (!on_enter_thinking(app, from, thinking_announced.get_future().share())) return;
      pill::pill_update(app, pill::SessionPhaseSet{session, pill::SessionPhase::transcribing});
      break;
    case AppState::typing: pill::pill_update(app, pill::SessionPhaseSet{session, pill::SessionPhase::typing}); break;
    case AppState::idle: on_enter_idle(app, session); break;
  }

  if (auto emitted = app.emit(events::state, state_payload(to, session)); !emitted)
    log::warn(target, "failed to emit state event: {}", emitted.error());
  // Set even when the emit failed, since the transcription thread is blocked until then.
  if (to == AppState::thinking) thinking_announced.set_value();

  if (to != AppState::idle) return;
  // Cleared on each arrival in idle, so a later press can't take an old notice for a running one.
  s.state<TypingLinger>().set(std::nullopt);
  const bool queued_behind = s.state<QueuedDictation>().with(
      [&](const std::unique_ptr<QueuedStart>& queued) { return queued && queued->behind_session == session; });
  if (!queued_behind) return;
  // A post from the main thread runs inline, and start_queued_dictation takes the start gate that
  // this caller still holds. Going through a new thread lets the gate be released first.
  auto started = neighbours()->spawn("zidivar-queued-start", [&app, session] { post_queued_start(app, session); });
  if (!started) {
    log::error(target, "could not spawn the queued-start thread — cancelling the queued dictation");
    cancel_queued_dictation(app, session);
  }
}

}  // namespace

nlohmann::ordered_json state_payload(AppState state, std::uint64_t session) {
  nlohmann::ordered_json payload;
  payload["state"] = state::to_string(state);
  payload["session_id"] = session;
  return payload;
}

AppState current_state(App& app) { return app.state().state<state::StateHolder>().get(); }

std::uint64_t current_session(App& app) { return app.state().state<session_open::SessionId>().load(); }

// The compare and the store happen under one lock, so of two stops racing from listening one gets
// the from-state back and the other gets nothing. The effects run after that lock is released. A
// change to the same state counts as skipped.
std::optional<AppState> try_transition(App& app, AppState from, AppState to, ReasonUpdate reason,
                                       std::uint32_t trailing_silence_ms) {
  StateRegistry& s = app.state();
  const bool changed = s.state<state::StateHolder>().with([&](AppState& st) {
    if (st != from || from == to) return false;
    st = to;
    return true;
  });
  if (!changed) return std::nullopt;
  const std::uint64_t session = current_session(app);
  // Stored before `transition`, because on_enter_idle reads the reason to choose between
  // discarding and flushing.
  if (reason) s.state<LastStopReason>().set(*reason);
  s.state<SessionTrailingSilenceMs>().set(trailing_silence_ms);
  transition(app, from, to, session);
  return from;
}

// Leaves the stop reason and the trailing silence as they were, so the idle that ends a
// transcription still sees the reason its recording was stopped with.
void set_app_state(App& app, AppState to) {
  std::optional<AppState> old;
  app.state().state<state::StateHolder>().with([&](AppState& st) {
    if (st != to) old = std::exchange(st, to);
  });
  if (old) transition(app, *old, to, current_session(app));
}

// Claiming the stop is a side effect, so call this when a stop really follows. A segmented session
// goes to idle whatever its mode; otherwise flow goes to thinking and any other mode to idle. The
// session's own mode wins over the setting, so changing the setting during a recording doesn't
// redirect its stop.
AppState explicit_stop_target(App& app) {
  StateRegistry& s = app.state();
  const DictationMode mode =
      s.state<SessionDictationMode>().get().value_or(s.state<settings::DictationModeState>().get());
  const std::uint64_t session = current_session(app);
  const bool segmented = audio::segment_handshake().claim_stop(session);
  if (segmented) return AppState::idle;
  return mode == DictationMode::flow ? AppState::thinking : AppState::idle;
}

std::optional<AppState> explicit_stop_transition(App& app, AppState target_state) {
  auto made = try_transition(app, AppState::listening, target_state, StopReason::explicit_, 0);
  if (!made)
    log::debug(target, "state: {} → {} skipped — no longer in {}", "listening", state::to_string(target_state),
               "listening");
  return made;
}

bool post_auto_stop(App& app, AutoStopRequest request) {
  if (app.post([&app, request] { apply_auto_stop(app, request); })) return true;
  log::error("zidivar_lib::audio", "audio: could not post the auto-stop to the main thread ({})",
             "the event loop is not running");
  return false;
}

void spawn_transition_helper(App& app, AutoStopRequest request) {
  auto started = neighbours()->spawn("zidivar-transition", [&app, request] { (void)post_auto_stop(app, request); });
  if (!started)
    log::error("zidivar_lib::audio", "audio: could not spawn the transition helper ({})", started.error().message());
}

void apply_auto_stop(App& app, AutoStopRequest request) {
  auto gate = app.state().state<StartGate>().hold();
  const std::uint64_t current = current_session(app);
  // A posted request can arrive after its session ended. If it names session 7 while 8 is
  // recording, the state check alone would pass and stop 8.
  if (request.session != current) {
    log::debug("zidivar_lib::audio", "state: auto-stop of session {} skipped — session {} is current",
               request.session, current);
    return;
  }
  if (!try_transition(app, AppState::listening, request.target, StopReason::auto_, request.trailing_silence_ms))
    log::debug("zidivar_lib::audio", "state: Listening → {} skipped — no longer in Listening",
               state::to_string(request.target));
}

// Leaves the state alone; moving the machine on is up to the caller.
void file_session_failure(App& app, std::uint64_t session, const std::string& sentence) {
  verdict::raise_outcome(app.state().state<verdict::DeliveryVerdict>(), session, verdict::SessionOutcome::problem);
  neighbours()->file_error_row(app, sentence, false);
}

// Looks through the last 16 cancelled ids, so an older cancel is no longer known here.
bool is_session_cancelled(App& app, std::uint64_t session) {
  return app.state().state<CancelledSessions>().with(
      [&](const std::deque<std::uint64_t>& ring) { return std::ranges::find(ring, session) != ring.end(); });
}

}  // namespace zidivar_lib::machine
