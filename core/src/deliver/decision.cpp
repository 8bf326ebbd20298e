/*
 * Decides whether a session's dictated text may go into the window in front, inserts it by paste
 * or typing, and turns the outcome into a failure kind and a diagnostic report. A delivery takes
 * the session gate, finds its route, and builds one TargetWatch from it. The first look at the
 * foreground and each later re-check compare against that watch and write what they saw into it,
 * so the last reading is at hand when the text is withheld. Both paths that withhold text format
 * the report under the gate and write it after releasing the gate.
 */
#include "deliver/decision.h"

#include "commands/setting_commands.h"

#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "diag/diag.h"
#include "handover/session_handover.h"
#include "inject/paste.h"
#include "inject/routing.h"
#include "lib/app_state.h"
#include "command_table.h"
#include "lib/log.h"
#include "lib/seam.h"
#include "lib/utf8.h"
#include "machine/machine.h"
#include "platform/shell.h"
#include "session_open/foreground.h"
#include "session_open/session_id.h"

namespace zidivar_lib::deliver {
namespace {

using Outcome = inject::InjectOutcome;
using session_open::AppIdentity;
using session_open::WindowIdentity;

// The routing a delivery follows, with what the report says of its target.
struct Route {
  session_open::DeliveryRouting routing;
  AppIdentity aimed_at;
  WindowIdentity window_at_open;
  // None on a route made from fallback_routing, which the report words as a session without a
  // snapshot of its own.
  std::optional<session_open::TargetAim> aim;
  std::optional<session_open::WindowReference> reference;
};

// Tries three sources in order: the snapshot held now if it belongs to this session, the one kept
// for the session, then the fallback routing. The fallback has no aim and no window reference, so
// on_target has nothing to compare and the delivery can be at best YesUnverified.
Route choose_route(StateRegistry& state, std::uint64_t session) {
  auto of = [](const CaptureSnapshot& s) {
    return Route{s.routing, s.target.app, s.target.window, s.target.aim, s.target.platform_window};
  };
  // The snapshot is copied out inside the callback, so it can be used after the shared pointer is
  // let go. One held for another session yields none and the search goes on.
  auto own = state.state<CaptureApp>().with([&](const std::shared_ptr<const CaptureSnapshot>& held) {
    return held && held->target.session_id == session ? std::optional<CaptureSnapshot>(*held) : std::nullopt;
  });
  if (own) return of(*own);
  if (auto kept = inject::take_capture_snapshot(state, session)) return of(*kept);
  return Route{inject::fallback_routing(state, session), {}, {}, std::nullopt, std::nullopt};
}

std::string_view breaks_text(LineBreak b) {
  switch (b) {
    case LineBreak::none: return "";
    case LineBreak::one: return "\n";
    case LineBreak::two: return "\n\n";
  }
  return "";
}

using GestureReader = std::function<std::optional<PillGestureSeen>()>;
Seam<GestureReader>& gesture_seam() {
  static Seam<GestureReader> seam;
  return seam;
}

// None has two causes: no reader is installed, or the reader has no press to tell of.
std::optional<PillGestureSeen> last_gesture() {
  if (auto reader = gesture_seam().current()) return (*reader)();
  return std::nullopt;
}

// The field at is left to its default, so the report carries the time at which its facts were
// gathered; the age of the last gesture is read at the same moment.
ReportFacts facts_for(std::uint64_t session, const Route& route, std::string headline, std::string detail,
                      const session_open::SeenForeground& front) {
  return ReportFacts{.headline = std::move(headline),
                     .detail = std::move(detail),
                     .session = session,
                     .aimed_at = route.aimed_at,
                     .window_at_open = route.window_at_open,
                     .front_app = front.app,
                     .front_window = front.window,
                     .gesture = last_gesture(),
                     .aim = route.aim};
}

std::string_view app_word(const AppIdentity& app) { return session_open::kind_word(app.kind); }

// The window of ours a dictation may type into: the notes window, or the main
// window while its page reports that one of its text fields has the keyboard
// (the welcome tour's try-it box, a page's search field).
std::optional<std::uint64_t> window_of_ours_to_type_into(const AppIdentity& aimed_at) {
  const session_open::OwnWindows own = session_open::own_windows();
  if (aimed_at.kind == AppIdentity::Kind::our_window && own.main && aimed_at.window == own.main &&
      commands::main_window_text_focus())
    return own.main;
  // Also the answer when another application was aimed at. That alone lets no text into the notes
  // window, since refusal_for_front demands that the session aimed at it too.
  return own.notes;
}

// The refusal a window of this program, the desktop or no window at all in
// front earns before anything is typed; none when what is in front may take the text.
std::optional<Outcome> refusal_for_front(const session_open::SeenForeground& front, const TargetWatch& watch) {
  // No window has the keyboard: keys and a paste would go nowhere.
  if (front.window.kind == WindowIdentity::Kind::nothing) return Outcome{.kind = Outcome::Kind::NoTextField};
  switch (front.app.kind) {
    case AppIdentity::Kind::our_pill: return Outcome{.kind = Outcome::Kind::PillHasFocus};
    case AppIdentity::Kind::taskbar: return Outcome{.kind = Outcome::Kind::ShellHasFocus};
    case AppIdentity::Kind::our_window: {
      // Being the expected window is not enough. If a session aimed at another application and the
      // notes window is now in front, the first test holds but the second fails, and the text is
      // refused with OurWindowHasFocus.
      const bool typing_into_it = watch.expected_window == front.app.window &&
                                  watch.aimed_at.kind == AppIdentity::Kind::our_window &&
                                  watch.aimed_at.window == front.app.window;
      if (!typing_into_it) return Outcome{.kind = Outcome::Kind::OurWindowHasFocus};
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// Whether the check, run once before anything is typed, confirmed the target itself.
bool target_confirmed(const TargetWatch& watch, const session_open::SeenForeground& front) {
  // Only a plain yes confirms the target, while on_target stops only on a plain no. An undecided
  // comparison is therefore delivered, but as unverified.
  return !watch.aim_not_observed && inject::same_app_identity(watch.aimed_at, front.app) == inject::SameApp::yes;
}

// Gives empty identities when the watch holds no reading yet, so a report can still be formatted.
session_open::SeenForeground seen_of(const TargetWatch& watch) {
  session_open::SeenForeground out;
  if (watch.seen) std::tie(out.app, out.window) = *watch.seen;
  return out;
}

// What the two window records say together, for whoever reads the report.
std::string_view reading_of(const WindowIdentity& now, const WindowIdentity& at_open) {
  using Kind = WindowIdentity::Kind;
  switch (now.kind) {
    case Kind::pill_top_level:
    case Kind::inside_pill: return "THE PILL WAS IN FRONT — the text was ready while ZidiVar's own pill had the foreground";
    case Kind::our_window: return "A ZIDIVAR WINDOW WAS IN FRONT — one of ZidiVar's own windows had the foreground";
    case Kind::nothing: return "NOTHING IN FRONT — no window had the foreground when the text was ready";
    case Kind::other_app:
      // The order of these tests matters: an equal top-level window is settled first, then a
      // missing record at open, and only what is left counts as a different window. A session
      // opened on the pill with another application now in front therefore reads as a different
      // window.
      if (at_open.kind == Kind::other_app && at_open.top_level == now.top_level)
        return "SAME WINDOW AS AT OPEN — the target was still in front; the detail says why the text was held back";
      if (at_open.kind == Kind::not_recorded)
        return "ANOTHER APPLICATION IN FRONT — the window at session open was not recorded, so it cannot be compared";
      return "A DIFFERENT WINDOW — the window in front is not the one the session opened on";
    case Kind::not_recorded: break;
  }
  return "NO WINDOW NAMED — the foreground could not be identified, so this entry cannot settle anything";
}

}  // namespace

std::string_view result_word(InjectResult::Kind kind) {
  switch (kind) {
    case InjectResult::Kind::Typed: return "Typed";
    case InjectResult::Kind::Withheld: return "Withheld";
    case InjectResult::Kind::Unanswered: return "Unanswered";
    case InjectResult::Kind::Cancelled: return "Cancelled";
    case InjectResult::Kind::EngineError: return "EngineError";
  }
  return "Typed";
}

// A withheld result leaves the first switch and is sorted by its outcome in the second. Part-typed
// text is carried on only for EngineError and TargetMoved, and the repeat mark only for
// ClipboardBusy.
std::optional<verdict::DictationFailure> dictation_failure(const InjectResult& result) {
  using verdict::FailureKind;
  switch (result.kind) {
    case InjectResult::Kind::Typed:
    case InjectResult::Kind::Cancelled: return std::nullopt;
    case InjectResult::Kind::Unanswered: return verdict::DictationFailure{.kind = FailureKind::DeliveryUnanswered};
    case InjectResult::Kind::EngineError:
      return verdict::DictationFailure{.kind = FailureKind::InjectFailed, .text = result.error, .partly = result.partly};
    case InjectResult::Kind::Withheld: break;
  }
  switch (result.outcome.kind) {
    case Outcome::Kind::TargetMoved:
      return verdict::DictationFailure{.kind = FailureKind::TargetMoved, .partly = result.partly};
    case Outcome::Kind::PillHasFocus: return verdict::DictationFailure{.kind = FailureKind::PillInTheWay};
    case Outcome::Kind::OurWindowHasFocus: return verdict::DictationFailure{.kind = FailureKind::OurWindowInTheWay};
    case Outcome::Kind::ShellHasFocus: return verdict::DictationFailure{.kind = FailureKind::ShellInTheWay};
    case Outcome::Kind::NoTextField: return verdict::DictationFailure{.kind = FailureKind::NoTextField};
    case Outcome::Kind::ClipboardBusy:
      return verdict::DictationFailure{.kind = FailureKind::ClipboardBusy, .repeat = result.outcome.repeat};
    // Outcomes without a kind of their own end here, among them SupersededBySession from a session
    // that is no longer the current one.
    default: return verdict::DictationFailure{.kind = FailureKind::TooLateToInject};
  }
}

std::optional<std::string> prepare_text(const std::string& text, LineBreak leading, LineBreak trailing,
                                        const TextOptions& options) {
  // Breaks survive only in a paste that is not flattened. This must come before the empty checks,
  // because a trailing break alone is enough to make a delivery there.
  if (options.method != InjectMode::paste || options.flatten) leading = trailing = LineBreak::none;
  // An empty text with a trailing break is still delivered: with one trailing break and no leading
  // one, a paste hands over a single newline.
  if (text.empty() && trailing == LineBreak::none) {
    log::debug(inject::inject_target, "inject: empty text — skipping");
    return std::nullopt;
  }
  const std::string_view trimmed = utf8::trim_white_space(text);
  if (trimmed.empty() && trailing == LineBreak::none) {
    log::debug(inject::inject_target, "inject: nothing but whitespace after trim — skipping");
    return std::nullopt;
  }
  std::string out = std::string(breaks_text(leading)) + std::string(trimmed) + std::string(breaks_text(trailing));
  out = inject::flatten_line_breaks(options.flatten, out);
  // A trailing break takes the place of the space. Pasted without flattening, " Hello. " with one
  // trailing break becomes "Hello." and a newline; with no break and the option on it becomes
  // "Hello. ". When flattening is on, the break was already dropped above, so the space can still
  // be added.
  if (trailing == LineBreak::none && options.trailing_space) out += ' ';
  return out;
}

namespace {

bool on_target(TargetWatch& watch, const session_open::SeenForeground& front) {
  // Recorded before the verdict, so a stopped delivery can name the window that stopped it.
  watch.seen.emplace(front.app, front.window);
  // An aim that was not observed skips the application comparison, but the window comparison below
  // still runs when the session recorded a reference.
  bool stays = watch.aim_not_observed || inject::same_app_identity(watch.aimed_at, front.app) != inject::SameApp::no;
  if (stays && watch.reference) {
    const inject::WindowTarget aimed{.any_application = false,
                                     .app = watch.aimed_at,
                                     .window = watch.reference->window,
                                     .top_level = watch.reference->top_level,
                                     .process = watch.reference->process};
    // When the window in front has no reference, its three ids stay empty and same_target_window
    // gets only the application and the expected window to go by.
    inject::WindowTarget now{.any_application = false, .app = front.app, .window = {}, .top_level = {}, .process = {}};
    if (front.reference) {
      now.window = front.reference->window;
      now.top_level = front.reference->top_level;
      now.process = front.reference->process;
    }
    stays = inject::same_target_window(aimed, now, watch.expected_window);
  }
  // Written only on a failure, so whenever this function answers false the caller may read the
  // outcome without testing for it.
  if (!stays) watch.outcome = Outcome{.kind = Outcome::Kind::TargetMoved};
  return stays;
}

}  // namespace

// Reads the foreground anew on each call. It does not repeat refusal_for_front, so whatever stops
// a delivery here is recorded as TargetMoved, even when the pill came to the front.
bool still_on_target(TargetWatch& watch) { return on_target(watch, session_open::foreground_now()); }

InjectResult inject_for_session(platform::App& app, std::uint64_t session, const std::string& text,
                                LineBreak leading, LineBreak trailing) {
  StateRegistry& state = app.state();
  // Taken before the first check and kept until the text is inserted or refused, so nothing else
  // that needs the gate can run between a check and the insertion it allows.
  auto gate = state.state<SessionGate>().hold();
  // A cancelled session ends without a report, and dictation_failure files no failure for it.
  if (machine::is_session_cancelled(app, session)) {
    log::info(worker_target, "inject (session {}): the session was cancelled — not typed", session);
    return InjectResult::cancelled();
  }
  const std::uint64_t current = state.state<session_open::SessionId>().load();
  const Route route = choose_route(state, session);
  const auto ended = state.state<SessionEnd>().get();
  std::optional<std::chrono::milliseconds> since_recording;
  if (ended) {
    // An end that does not lie before now gives 0 instead of a negative span; an end 1.25 s ago
    // gives 1250 ms.
    const auto now = std::chrono::steady_clock::now();
    since_recording = now > *ended ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *ended)
                                   : std::chrono::milliseconds(0);
  }

  // A missing aim is treated like a blind one. Recovered, blind and missing aims all set
  // aim_not_observed; only an observed aim has its application compared with the one in front.
  TargetWatch watch{.aimed_at = route.aimed_at,
                    .aim_not_observed = route.aim.value_or(session_open::TargetAim::blind) !=
                                        session_open::TargetAim::observed,
                    .reference = route.reference,
                    .expected_window = window_of_ours_to_type_into(route.aimed_at)};
  // This one reading serves the refusals, the target check, the confirmation and the report, so
  // they all speak of the same moment.
  const session_open::SeenForeground front = session_open::foreground_now();
  // Releases the gate before the report is written, so the writing does not hold up others waiting
  // for it. The gate is no longer held after a call, which is why each caller returns the result
  // at once.
  auto refuse = [&](const Outcome& outcome) {
    log::warn(worker_target, "session {} (current {}): text not typed — {} (captured {} — {}, focused {} — {})",
              session, current, inject::inject_outcome_word(outcome.kind), app_word(route.aimed_at),
              session_open::describe_window_identity(route.window_at_open), app_word(front.app),
              session_open::describe_window_identity(front.window));
    const std::string report = format_session_report(
        facts_for(session, route, "text NOT typed", std::string(inject::inject_outcome_word(outcome.kind)), front));
    gate.unlock();
    diag::write_diag_report(report);
    return InjectResult::withheld_for(outcome);
  };

  // Checked before the window in front is judged, so a late text counts as superseded whatever has
  // the focus. If session 7 delivers while 8 is current, the text is withheld even with its old
  // target still in front.
  if (session != current) {
    const bool named = front.window.kind != WindowIdentity::Kind::not_recorded;
    log::info(worker_target, "session {}: late text not typed — in front is {}", session,
              named ? session_open::describe_window_identity(front.window) : std::string("cannot tell which window"));
    return refuse(Outcome{.kind = Outcome::Kind::SupersededBySession});
  }

  // The pill, a window of ours or the desktop's panel in front takes no text;
  // another window than the one the session opened on does not either.
  if (auto refused = refusal_for_front(front, watch)) return refuse(*refused);
  // Comes after refusal_for_front, so the pill, the taskbar or a window of ours keeps its own
  // reason instead of the general TargetMoved.
  if (!on_target(watch, front)) return refuse(*watch.outcome);
  const Outcome pending{.kind = target_confirmed(watch, front) ? Outcome::Kind::Yes : Outcome::Kind::YesUnverified,
                        .since_recording = since_recording};
  log::info(worker_target, "session {}: text field — {}", session, "not asked: not built for this platform");
  // Keeps the highest session number: with 7 stored, 5 changes nothing and 9 replaces it. It is
  // noted before the text is prepared, so a delivery that turns out empty counts too.
  state.state<handover::SessionHandover>().with([&](handover::Handover& h) {
    h.newest_delivery = h.newest_delivery ? std::max(*h.newest_delivery, session) : session;
  });

  const auto& r = route.routing;
  const auto prepared =
      prepare_text(text, leading, trailing, {.method = r.method, .flatten = r.flatten, .trailing_space = r.trailing_space});
  // Stays done when prepare_text has nothing to deliver, so an empty text ends as Typed without
  // touching the application.
  inject::DeliveryStep step = inject::DeliveryStep::done();
  if (prepared) {
    log::info(inject::inject_target, "inject: mode={}, len={}, profile={}", inject::inject_mode_log_word(r.method),
              prepared->size(), r.profile ? "matched" : "none");
    // Holds the watch by reference, so what each re-check saw is there for the target_moved branch
    // below.
    const inject::TargetCheck check = [&watch] { return still_on_target(watch); };
    // Typing also gets a callback that pastes the text passed to it, with the same session id and
    // the same check, so a switch to paste part-way still watches the target.
    step = r.method == InjectMode::paste ? inject::paste_via_clipboard(state, r.session_id, *prepared, check)
                                         : inject::type_text(*prepared, check, [&](const std::string& rest) {
                                             return inject::paste_via_clipboard(state, r.session_id, rest, check);
                                           });
  }

  switch (step.kind) {
    case inject::DeliveryStep::Kind::error: return InjectResult::engine_error(step.error, step.partly);
    case inject::DeliveryStep::Kind::done:
      if (pending.kind == Outcome::Kind::YesUnverified) inject::log_typed_without_identity(pending.since_recording);
      return InjectResult::typed();
    case inject::DeliveryStep::Kind::target_moved: {
      // The outcome comes from the re-check that failed; the fallback covers a step that reports a
      // moved target without one recorded in the watch.
      const Outcome outcome = watch.outcome.value_or(Outcome{.kind = Outcome::Kind::TargetMoved});
      const auto seen = watch.seen.value_or(std::pair{AppIdentity{}, WindowIdentity{}});
      log::warn(worker_target, "session {}: foreground changed mid-injection — text withheld ({}; now {} — {})",
                session, inject::inject_outcome_word(outcome.kind), app_word(seen.first),
                session_open::describe_window_identity(seen.second));
      // Uses the last reading in the watch and not front, which still describes the target from
      // before the insertion began.
      const std::string report =
          format_session_report(facts_for(session, route, "text NOT typed — the foreground changed mid-injection",
                                          std::string(inject::inject_outcome_word(outcome.kind)), seen_of(watch)));
      gate.unlock();
      diag::write_diag_report(report);
      return InjectResult::withheld_for(outcome, step.partly);
    }
  }
  // Reached by a step that is none of the three kinds above. It gets a result of its own, since
  // reporting it as typed or as withheld would claim more than is known.
  log::warn(worker_target,
            "session {}: the application did not answer the insert — the text may or may not be there, and nothing "
            "more was typed",
            session);
  return InjectResult::unanswered();
}

nlohmann::ordered_json to_json(const InjectErrorPayload& payload) {
  nlohmann::ordered_json out;
  out["session_id"] = payload.session_id;
  out["error"] = payload.error;
  return out;
}

bool emit_inject_error(platform::App& app, const InjectErrorPayload& payload) {
  return app.emit(events::inject_error, to_json(payload)).has_value();
}

void set_pill_gesture_reader(std::function<std::optional<PillGestureSeen>()> reader) {
  // The reader is called while inject_for_session still holds the session gate, so it must return
  // without waiting for that gate.
  gesture_seam().install(std::move(reader));
}

std::string format_session_report(const ReportFacts& facts) {
  const std::time_t t = std::chrono::system_clock::to_time_t(facts.at);
  std::tm local{};
  // Fills the local tm and not the shared buffer of localtime, so reports formatted on several
  // threads do not disturb each other.
  localtime_r(&t, &local);
  // The format yields 19 characters for a four-digit year, which with the terminator takes 20 of
  // the 32.
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);

  std::string gesture = "the pill has not been pressed since ZidiVar started";
  if (facts.gesture) {
    // The age is in milliseconds and is shown in seconds with one decimal: 1540 becomes 1.5.
    gesture = fmt::format("{} {:.1f} s before this",
                          facts.gesture->kind == PillGestureSeen::Kind::button
                              ? "a pill BUTTON was pressed"
                              : "the pill BODY was pressed (a drag begins on mousedown)",
                          facts.gesture->age.count() / 1000.0);
  }
  // Stays as it is when the aim is none, because an empty optional equals none of the values
  // compared below.
  std::string aim = "not recorded — this session had no capture snapshot of its own";
  if (facts.aim == session_open::TargetAim::observed)
    aim = "observed — the window in front when the session opened WAS the target";
  else if (facts.aim == session_open::TargetAim::recovered)
    aim = "recovered — the pill or the desktop's panel was in front when the session opened, so the target is the "
          "last application used before it";
  else if (facts.aim == session_open::TargetAim::blind)
    aim = "blind — the pill or the desktop's panel was in front when the session opened and no application had been "
          "seen before it";

  std::string out = fmt::format("[{}] session {}: {} — {}\n", when, facts.session, facts.headline, facts.detail);
  out += fmt::format("    last pill gesture : {}\n", gesture);
  out += fmt::format("    in front NOW      : {} — {}\n", app_word(facts.front_app),
                     session_open::describe_window_identity(facts.front_window));
  out += fmt::format("    at session open   : {}\n", session_open::describe_window_identity(facts.window_at_open));
  out += fmt::format("    aimed at          : {}  ({})\n", app_word(facts.aimed_at), aim);
  // The window in front goes first and the one at open second; both have the same type, so swapped
  // arguments would compile and give a wrong reading.
  out += fmt::format("    reading this      : {}\n", reading_of(facts.front_window, facts.window_at_open));
  return out;
}

bool pill_gesture_reader_installed() { return gesture_seam().current() != nullptr; }

}  // namespace zidivar_lib::deliver
