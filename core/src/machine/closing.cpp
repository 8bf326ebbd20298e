/*
 * Brings a dictation to its end once its text was typed, refused or found empty. A refusal shows
 * "Not typed" while a separate thread waits, then posts the return to idle. overlay_finish waits
 * for the session's deliveries to be decided, picks one outcome and posts it to the main thread. A
 * newer session may take over during these waits, so the session id is compared again before the
 * state or the pill's result is touched.
 */
#include "machine/closing.h"

#include <chrono>
#include <thread>

#include "command_table.h"
#include "deliver/decision.h"
#include "lib/log.h"
#include "machine/machine.h"
#include "machine/neighbours.h"
#include "machine/state.h"
#include "pill/update.h"
#include "platform/shell.h"
#include "session_open/open.h"
#include "session_open/session_id.h"
#include "verdict/verdict.h"

namespace zidivar_lib::machine {
namespace {

// Moves only from typing: if the state has already changed, the newer state is left alone and the
// skip is logged.
void typing_to_idle(App& app) {
  if (!try_transition(app, AppState::typing, AppState::idle, keep_reason, 0))
    log::debug(target, "state: {} → {} skipped — no longer in {}", "typing", "idle", "typing");
}

}  // namespace

void begin_not_typed_linger(App& app, std::uint64_t session, const std::string& sentence) {
  StateRegistry& s = app.state();
  pill::pill_update(app, pill::IssueRaised{sentence, session});
  (void)deliver::emit_inject_error(app, {.session_id = session, .error = sentence});

  auto& verdict = s.state<verdict::DeliveryVerdict>();
  const bool queued =
      s.state<QueuedDictation>().with([](const std::unique_ptr<QueuedStart>& slot) { return slot != nullptr; });
  // A dictation is already waiting to start, so the linger is skipped and the state goes idle at
  // once instead of holding it back.
  if (queued) {
    verdict::settle_verdict(verdict, session);
    typing_to_idle(app);
    return;
  }
  // Recorded before the thread starts, so the session is already on record while the linger runs.
  s.state<TypingLinger>().set(session);
  auto started = neighbours()->spawn("zidivar-inject-error-delay", [&app, session] { end_not_typed_linger(app, session); });
  verdict::settle_verdict(verdict, session);
  if (!started) {
    log::error(target, "could not spawn the inject-error linger thread");
    // With no thread to end the linger, the state would stay at typing, so it goes idle here.
    set_app_state(app, AppState::idle);
  }
}

void end_not_typed_linger(App& app, std::uint64_t session) {
  // sleep_until resumes after an interruption for the time still left.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + neighbours()->linger);
  if (app.post([&app, session] { finish_not_typed_linger(app, session); })) return;
  log::error(target, "could not post the end of the \"Not typed\" linger; ending it here");
  // The posted step will not run, so the state is released from this thread. The comparison keeps
  // a later session's typing from being ended by this one.
  if (current_session(app) == session) typing_to_idle(app);
}

void finish_not_typed_linger(App& app, std::uint64_t session) {
  // start_listening holds the same gate, so no start through it can fall between the session check
  // and the transition.
  auto gate = app.state().state<StartGate>().hold();
  if (current_session(app) == session) typing_to_idle(app);
}

void report_nothing_heard(App& app, std::uint64_t session, const std::optional<std::string>& sentence) {
  app.state().state<verdict::DeliveryVerdict>().with([&](verdict::VerdictRecord& v) {
    // Only a delivered outcome is replaced; one that already reports something else is kept. When
    // overlay_finish calls this it has written the mark itself, and what remains is the error row.
    if (v.session_id == session && v.outcome == verdict::SessionOutcome::delivered)
      v.outcome = verdict::SessionOutcome::nothing_heard;
  });
  if (sentence) neighbours()->file_error_row(app, *sentence, true);
}

void overlay_finish(App& app, std::uint64_t session, StopReason reason) {
  using verdict::SessionOutcome;
  auto n = neighbours();
  n->flush_pending_reports(app);
  // Both waits below share this one deadline, so the second gets only the time the first left
  // over.
  const auto deadline = std::chrono::steady_clock::now() + n->finish_wait;
  auto& dv = app.state().state<verdict::DeliveryVerdict>();

  // Nothing heard: every delivery decided, nothing transcribed, no speech
  // lost. The mark is written in the same hold of the lock that saw it true.
  std::optional<std::optional<std::string>> nothing_heard;
  // The outer optional says whether nothing was heard, the inner one whether there is a sentence
  // to report. Returning true without filling it ends the wait early, because this session can no
  // longer count as nothing heard.
  dv.wait(deadline, [&](verdict::VerdictRecord& v) {
    if (v.session_id != session || v.outcome != SessionOutcome::delivered || v.transcribed || v.speech_lost)
      return true;
    if (!v.settled || v.undecided != 0) return false;
    v.outcome = SessionOutcome::nothing_heard;
    nothing_heard.emplace(v.cleanup_emptied ? std::optional<std::string>(std::string(cleanup_emptied_sentence))
                                            : std::nullopt);
    return true;
  });
  // Called after the wait has returned, since report_nothing_heard enters the same verdict record
  // again.
  if (nothing_heard) report_nothing_heard(app, session, *nothing_heard);

  verdict::VerdictRecord seen;
  const bool decided = dv.wait(deadline, [&](const verdict::VerdictRecord& v) {
    // The copy is taken in the same look that tests the condition, so the choices below rest on
    // one consistent record, also after a timeout.
    seen = v;
    return v.session_id != session || v.undecided == 0;
  });
  std::optional<SessionOutcome> result;
  if (seen.session_id == session) {
    if (!decided)
      log::warn("zidivar_lib::verdict",
                "verdict: session {} still has {} undecided delivery(ies) past the wait — reporting Unconfirmed "
                "(settled outcome so far was {})",
                session, seen.undecided, verdict::outcome_log_word(seen.outcome));
    // The order matters: lost speech with no text at all is a problem, while lost speech beside
    // some text, or a delivery still undecided, is weighed against unconfirmed. A delivered
    // session with one undecided delivery at the deadline is thus reported as unconfirmed.
    if (seen.speech_lost && !seen.transcribed)
      result = SessionOutcome::problem;
    else if (seen.speech_lost || !decided)
      result = verdict::worse_of(seen.outcome, SessionOutcome::unconfirmed);
    else
      result = seen.outcome;
  }
  if (!result) {
    log::debug(target, "overlay-finish: session {} is no longer the one the pill describes, skip finishing emit",
               session);
    return;
  }
  // The waits may have lasted until the deadline, so the pill could by now belong to a newer
  // session or to one still at work.
  if (current_state(app) != AppState::idle || current_session(app) != session) {
    log::debug(target, "overlay-finish: session {} no longer owns the pill, skip finishing emit", session);
    return;
  }
  const SessionOutcome outcome = *result;
  if (app.post([&app, n, session, reason, outcome] { n->finish_session(app, session, reason, outcome); })) return;
  log::error(target, "overlay-finish: could not reach the main thread ({}) — releasing the pill",
             "the event loop is not running");
  // No result can arrive any more, so the pill is told to let go of the session.
  pill::pill_update(app, pill::SessionReleased{session});
}

void finish_session_result(App& app, std::uint64_t session, StopReason reason, audio::OutcomeLevel outcome) {
  StateRegistry& s = app.state();
  bool queued_behind = false;
  std::uint64_t current = 0;
  {
    auto gate = s.state<StartGate>().hold();
    queued_behind = s.state<QueuedDictation>().with(
        [&](const std::unique_ptr<QueuedStart>& q) { return q != nullptr && q->behind_session == session; });
    const std::uint64_t before = pill::current_pill_revision(app);
    pill::pill_update(app, pill::SessionResult{session, outcome, reason});
    // The revision shows whether the pill took the result: if it is 7 before and 7 after, the
    // update changed nothing and no cue sounds. A start queued behind this session silences the
    // cue too.
    if (pill::current_pill_revision(app) != before && !queued_behind)
      session_open::emit_sound_cue(app, "done", session);
    current = s.state<session_open::SessionId>().load();
  }
  // The recovery window is left alone when another dictation has begun or is about to. The gate is
  // already released here, so posting does not hold up a start.
  if (current != session || queued_behind) return;
  if (!app.post([&app, n = neighbours()] { n->reconcile_failure_window(app, false); }))
    log::warn("zidivar_lib::failwin", "failwin: could not reach the main thread to show the recovery window ({})",
              "the event loop is not running");
}

}  // namespace zidivar_lib::machine
