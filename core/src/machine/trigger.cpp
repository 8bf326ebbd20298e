/*
 * Turns shortcut presses, stops and cancels into transitions of the machine. A press stops a
 * recording, starts one from idle, or, while the last dictation is still thinking or typing,
 * queues the next one with its microphone already open; pressing again cancels that queued
 * dictation. Starts are made under the start gate, and decisions taken before it was held are
 * checked again. A queued dictation is started from the main thread once the session it waits
 * behind reaches idle.
 */
#include "machine/trigger.h"

#include <chrono>
#include <memory>

#include "audio/channel.h"
#include "lib/log.h"
#include "machine/machine.h"
#include "machine/neighbours.h"
#include "machine/state.h"
#include "pill/update.h"
#include "platform/shell.h"
#include "session_open/capture.h"
#include "session_open/foreground.h"
#include "transcribe/transcriber.h"
#include "updater/service.h"

namespace zidivar_lib::machine {
namespace {

constexpr std::string_view audio_target = "zidivar_lib::audio";

// Dropping the hand-over sender tells the queued thread to discard its audio; its
// handle goes with the record, so the thread runs on detached.
void release_queued(std::unique_ptr<QueuedStart> queued) { queued.reset(); }

// Expects a record already moved out of the slot. The pill is updated first because behind_session
// is read from the record that is then released.
void cancel_taken_queue(App& app, std::unique_ptr<QueuedStart> queued) {
  log::info(target, "second press while queued — the queued dictation is cancelled");
  pill::pill_update(app, pill::QueuedSet{queued->behind_session, false});
  release_queued(std::move(queued));
}

// Under the start gate and the queue's lock.
void create_queued_dictation(App& app, std::unique_ptr<QueuedStart>& slot, AppState busy, std::uint64_t session) {
  StateRegistry& s = app.state();
  auto n = neighbours();
  // The test has to let go of the microphone before the queued thread opens it.
  n->stop_mic_test(app);
  auto mic = s.state<SelectedMic>().get();
  // Taken before the thread starts, so the time it needs to start doesn't shift the press.
  const auto pressed = std::chrono::steady_clock::now();

  auto listener = n->start_queued_listen_thread(mic, pressed);
  // On failure the slot stays empty and the pill is not told of a queue.
  if (!listener) {
    log::error(audio_target, "audio: could not spawn the queued-dictation thread ({})", listener.error().message());
    return;
  }
  auto queued = std::make_unique<QueuedStart>();
  // The application and the window come from one reading, so they describe the same moment even if
  // the user switches right after the press.
  const session_open::SeenForeground seen = session_open::foreground_now();
  queued->foreground = session_open::last_external_app(seen.app);
  queued->window = seen.window;
  if (queued->foreground.aim == session_open::TargetAim::observed) queued->platform_window = seen.reference;
  queued->listener = std::move(*listener);
  queued->pressed = pressed;
  queued->behind_session = session;
  slot = std::move(queued);
  log::info(target, "press while session {} is {} — next dictation queued, its microphone is open", session,
            state::to_string(busy));
  pill::pill_update(app, pill::QueuedSet{session, true});
}

void press_in_idle(App& app) {
  if (model_loading(app)) {
    log::info(target, "trigger ignored — Whisper model still loading");
    return;
  }
  auto gate = app.state().state<StartGate>().hold();
  // Checked under the gate, unlike the model check above, right before the change to listening.
  if (update_installing(app)) {
    log::info(target, "trigger ignored — an update is being installed");
    return;
  }
  if (!try_transition(app, AppState::idle, AppState::listening, StopReason::explicit_, 0))
    log::debug(target, "state: {} → {} skipped — no longer in {}", "idle", "listening", "idle");
}

// The choice is made under the queue's lock but carried out after it is released, because a
// transition to idle locks the same queue to look for a waiting dictation.
void press_while_busy(App& app) {
  StateRegistry& s = app.state();
  auto gate = s.state<StartGate>().hold();
  enum class Next { start, nothing, end_linger, cancelled };
  std::unique_ptr<QueuedStart> cancelled;
  const Next next = s.state<QueuedDictation>().with([&](std::unique_ptr<QueuedStart>& slot) {
    // Read again under the gate: the machine may have moved on since trigger_dictation looked.
    const AppState now = current_state(app);
    const std::uint64_t session = current_session(app);
    // An empty linger compares unequal to any session id, so without a notice this is false.
    const bool lingering = s.state<TypingLinger>().get() == session;
    if (now == AppState::idle) return Next::start;
    // A recording began in the meantime; this press was aimed at the busy machine and must not
    // stop it.
    if (now == AppState::listening) return Next::nothing;
    // Tested before the queue, so a press during the notice starts a dictation at once instead of
    // waiting behind it.
    if (now == AppState::typing && lingering) return Next::end_linger;
    if (slot) {
      cancelled = std::move(slot);
      return Next::cancelled;
    }
    create_queued_dictation(app, slot, now, session);
    return Next::nothing;
  });
  switch (next) {
    case Next::start: (void)try_start_dictation(app); break;
    case Next::end_linger:
      log::info(target, "press during the \"Not typed\" sentence — ending it and starting a new dictation");
      // The start depends on the first change succeeding. keep_reason leaves the reason that ended
      // the recording in place for on_enter_idle.
      if (try_transition(app, AppState::typing, AppState::idle, keep_reason, 0)) (void)try_start_dictation(app);
      break;
    case Next::cancelled: cancel_taken_queue(app, std::move(cancelled)); break;
    case Next::nothing: break;
  }
}

// Answers nothing when the stop or cancel may go ahead. Callers hold the start gate, so a new
// session can't start between this check and the change. A request naming session 4 while 5
// records is refused; an unchecked one applies to whichever is recording.
std::optional<std::string_view> ignored_because(App& app, const SessionCheck& check) {
  const AppState now = current_state(app);
  if (now != AppState::listening) return state::to_string(now);
  if (check.checked && check.session != current_session(app))
    return "the session it named is no longer the one recording";
  return std::nullopt;
}

}  // namespace

// A transcriber that isn't registered yet counts as loading too.
bool model_loading(App& app) {
  auto* transcriber = app.state().try_state<transcribe::Transcriber>();
  return transcriber == nullptr || !transcriber->loaded->get().has_value();
}

bool update_installing(App& app) { return app.state().state<updater::InstallLease>().load(); }

void trigger_dictation(App& app) {
  StateRegistry& s = app.state();
  pill::pill_update(app, pill::ShortcutPressed{});
  {
    // The gate is held for this block alone, since press_in_idle and press_while_busy take it
    // themselves.
    auto gate = s.state<StartGate>().hold();
    // Moving the record out under the lock leaves the slot null, so no other caller can cancel or
    // start the same queued dictation.
    auto queued = s.state<QueuedDictation>().with([](std::unique_ptr<QueuedStart>& slot) { return std::move(slot); });
    if (queued) {
      cancel_taken_queue(app, std::move(queued));
      return;
    }
  }
  // Read without the gate, so it merely picks a branch; the branches verify the state again before
  // changing it.
  switch (current_state(app)) {
    case AppState::listening:
      // No gate: the compare-and-set from listening keeps it exclusive with
      // every other stop.
      (void)explicit_stop_transition(app, explicit_stop_target(app));
      break;
    case AppState::idle: press_in_idle(app); break;
    case AppState::thinking:
    case AppState::typing: press_while_busy(app); break;
  }
}

// Takes no gate itself: the caller must hold it. False means that nothing was started, and a
// caller with a queued dictation then has to cancel it.
bool try_start_dictation(App& app) {
  if (model_loading(app)) {
    log::info(target, "trigger ignored — Whisper model still loading");
    return false;
  }
  if (update_installing(app)) {
    log::info(target, "trigger ignored — an update is being installed");
    return false;
  }
  return try_transition(app, AppState::idle, AppState::listening, StopReason::explicit_, 0).has_value();
}

void cancel_queued_dictation(App& app, std::uint64_t behind_session) {
  auto queued = app.state().state<QueuedDictation>().with([&](std::unique_ptr<QueuedStart>& slot) {
    // A dictation queued behind another session is left in place, so a late cancel for session 3
    // can't drop the one waiting behind 4.
    if (!slot || slot->behind_session != behind_session) return std::unique_ptr<QueuedStart>();
    return std::move(slot);
  });
  if (!queued) return;
  log::info(target, "queued dictation cancelled — its audio is discarded");
  pill::pill_update(app, pill::QueuedSet{behind_session, false});
  release_queued(std::move(queued));
}

void post_queued_start(App& app, std::uint64_t behind_session) {
  if (app.post([&app, behind_session] { start_queued_dictation(app, behind_session); })) return;
  log::error(target, "could not post the queued start ({}) — cancelling the queued dictation",
             "the event loop is not running");
  // Without this the queued thread would keep the microphone open for a start that never comes.
  cancel_queued_dictation(app, behind_session);
}

void start_queued_dictation(App& app, std::uint64_t behind_session) {
  StateRegistry& s = app.state();
  auto gate = s.state<StartGate>().hold();
  // Looks without taking: the record stays in the slot while the session is opened.
  const bool waiting = s.state<QueuedDictation>().with([&](const std::unique_ptr<QueuedStart>& slot) {
    return slot && slot->behind_session == behind_session;
  });
  // The queue was cancelled between the post and now, so there is nothing left to start.
  if (!waiting) return;
  if (current_state(app) != AppState::idle) {
    log::error(target, "queued start found the machine busy with its queue still waiting — left for the user");
    return;
  }
  log::info(target, "starting the queued dictation");
  // A start refused for a loading model or an update would leave the microphone open and the pill
  // showing a queue, so the queued dictation is dropped.
  if (!try_start_dictation(app)) cancel_queued_dictation(app, behind_session);
}

void stop_listening(App& app, std::string_view source, SessionCheck check) {
  auto gate = app.state().state<StartGate>().hold();
  // Checked before explicit_stop_target, which claims the stop and must not do so for a request
  // that is then ignored.
  if (auto reason = ignored_because(app, check)) {
    log::debug(target, "stop_listening ignored — {}", *reason);
    return;
  }
  log::info(target, "explicit stop requested from {}", source);
  (void)explicit_stop_transition(app, explicit_stop_target(app));
}

void cancel_listening(App& app, std::string_view source, SessionCheck check) {
  StateRegistry& s = app.state();
  // A cancel that names no session also drops the queued dictation, even when nothing is recording
  // and the rest is ignored. One that names a session leaves the queue alone.
  if (!check.checked) {
    auto queued = s.state<QueuedDictation>().with([](std::unique_ptr<QueuedStart>& slot) { return std::move(slot); });
    if (queued) {
      log::info(target, "queued dictation cancelled — its audio is discarded");
      pill::pill_update(app, pill::QueuedSet{queued->behind_session, false});
      release_queued(std::move(queued));
    }
  }
  auto gate = s.state<StartGate>().hold();
  if (auto reason = ignored_because(app, check)) {
    log::debug(target, "cancel_listening ignored — {}", *reason);
    return;
  }
  log::info(target, "cancel requested from {} — discarding unsent audio", source);
  // The cancel reason makes on_enter_idle discard the unsent audio and remember the session as
  // cancelled; idle with another reason would flush the final chunk.
  if (!try_transition(app, AppState::listening, AppState::idle, StopReason::cancel, 0))
    log::debug(target, "state: {} → {} skipped — no longer in {}", "listening", "idle", "listening");
}

}  // namespace zidivar_lib::machine
