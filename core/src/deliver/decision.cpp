#include "deliver/decision.h"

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
  std::optional<session_open::TargetAim> aim;
};

Route choose_route(StateRegistry& state, std::uint64_t session) {
  auto of = [](const CaptureSnapshot& s) {
    return Route{s.routing, s.target.app, s.target.window, s.target.aim};
  };
  auto own = state.state<CaptureApp>().with([&](const std::shared_ptr<const CaptureSnapshot>& held) {
    return held && held->target.session_id == session ? std::optional<CaptureSnapshot>(*held) : std::nullopt;
  });
  if (own) return of(*own);
  if (auto kept = inject::take_capture_snapshot(state, session)) return of(*kept);
  return Route{inject::fallback_routing(state, session), {}, {}, std::nullopt};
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

std::optional<PillGestureSeen> last_gesture() {
  if (auto reader = gesture_seam().current()) return (*reader)();
  return std::nullopt;
}

ReportFacts facts_for(std::uint64_t session, const Route& route, std::string headline, std::string detail,
                      const TargetWatch* watch) {
  ReportFacts facts{.headline = std::move(headline),
                    .detail = std::move(detail),
                    .session = session,
                    .aimed_at = route.aimed_at,
                    .window_at_open = route.window_at_open,
                    .gesture = last_gesture(),
                    .aim = route.aim};
  if (watch && watch->seen) std::tie(facts.front_app, facts.front_window) = *watch->seen;
  return facts;
}

std::string_view app_word(const AppIdentity& app) { return session_open::kind_word(app.kind); }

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

std::optional<verdict::DictationFailure> dictation_failure(const InjectResult& result) {
  using verdict::FailureKind;
  switch (result.kind) {
    case InjectResult::Kind::Typed:
    case InjectResult::Kind::Cancelled: return std::nullopt;
    case InjectResult::Kind::Unanswered: return verdict::DictationFailure{.kind = FailureKind::DeliveryUnanswered};
    case InjectResult::Kind::EngineError:
      return verdict::DictationFailure{.kind = FailureKind::InjectFailed, .text = result.error};
    case InjectResult::Kind::Withheld: break;
  }
  switch (result.outcome.kind) {
    case Outcome::Kind::TargetMoved: return verdict::DictationFailure{.kind = FailureKind::TargetMoved};
    case Outcome::Kind::PillHasFocus: return verdict::DictationFailure{.kind = FailureKind::PillInTheWay};
    case Outcome::Kind::OurWindowHasFocus: return verdict::DictationFailure{.kind = FailureKind::OurWindowInTheWay};
    case Outcome::Kind::ShellHasFocus: return verdict::DictationFailure{.kind = FailureKind::ShellInTheWay};
    case Outcome::Kind::NoTextField: return verdict::DictationFailure{.kind = FailureKind::NoTextField};
    case Outcome::Kind::ClipboardBusy:
      return verdict::DictationFailure{.kind = FailureKind::ClipboardBusy, .repeat = result.outcome.repeat};
    default: return verdict::DictationFailure{.kind = FailureKind::TooLateToInject};
  }
}

std::optional<std::string> prepare_text(const std::string& text, LineBreak leading, LineBreak trailing,
                                        const TextOptions& options) {
  if (options.method != InjectMode::paste || options.flatten) leading = trailing = LineBreak::none;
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
  if (trailing == LineBreak::none && options.trailing_space) out += ' ';
  return out;
}

bool still_on_target(TargetWatch& watch) {
  // The X server names no application in front: unknown, window not recorded.
  const AppIdentity front;
  watch.seen.emplace(front, WindowIdentity{});
  if (!watch.aim_not_observed && inject::same_app_identity(watch.aimed_at, front) == inject::SameApp::no) {
    watch.outcome = Outcome{.kind = Outcome::Kind::TargetMoved};
    return false;
  }
  return true;
}

InjectResult inject_for_session(platform::App& app, std::uint64_t session, const std::string& text,
                                LineBreak leading, LineBreak trailing) {
  StateRegistry& state = app.state();
  auto gate = state.state<SessionGate>().hold();
  if (machine::is_session_cancelled(app, session)) {
    log::info(worker_target, "inject (session {}): the session was cancelled — not typed", session);
    return InjectResult::cancelled();
  }
  const std::uint64_t current = state.state<session_open::SessionId>().load();
  const Route route = choose_route(state, session);
  const auto ended = state.state<SessionEnd>().get();
  std::optional<std::chrono::milliseconds> since_recording;
  if (ended) {
    const auto now = std::chrono::steady_clock::now();
    since_recording = now > *ended ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *ended)
                                   : std::chrono::milliseconds(0);
  }

  if (session != current) {
    log::info(worker_target, "session {}: late text not typed — in front is {}", session, "cannot tell which window");
    const Outcome outcome{.kind = Outcome::Kind::SupersededBySession};
    log::warn(worker_target, "session {} (current {}): text not typed — {} (captured {} — {}, focused {} — {})",
              session, current, inject::inject_outcome_word(outcome.kind), app_word(route.aimed_at),
              session_open::describe_window_identity(route.window_at_open), "unknown", "not recorded");
    const std::string report = format_session_report(
        facts_for(session, route, "text NOT typed", std::string(inject::inject_outcome_word(outcome.kind)), nullptr));
    gate.unlock();
    diag::write_diag_report(report);
    return InjectResult::withheld_for(outcome);
  }

  // Nothing can verify the target here, so the delivery goes ahead unverified.
  const Outcome pending{.kind = Outcome::Kind::YesUnverified, .since_recording = since_recording};
  log::info(worker_target, "session {}: text field — {}", session, "not asked: not built for this platform");
  state.state<handover::SessionHandover>().with([&](handover::Handover& h) {
    h.newest_delivery = h.newest_delivery ? std::max(*h.newest_delivery, session) : session;
  });

  const auto& r = route.routing;
  const auto prepared =
      prepare_text(text, leading, trailing, {.method = r.method, .flatten = r.flatten, .trailing_space = r.trailing_space});
  inject::DeliveryStep step = inject::DeliveryStep::done();
  TargetWatch watch{.aimed_at = route.aimed_at,
                    .aim_not_observed = route.aim.value_or(session_open::TargetAim::blind) !=
                                        session_open::TargetAim::observed};
  if (prepared) {
    log::info(inject::inject_target, "inject: mode={}, len={}, profile={}", inject::inject_mode_log_word(r.method),
              prepared->size(), r.profile ? "matched" : "none");
    const inject::TargetCheck check = [&watch] { return still_on_target(watch); };
    step = r.method == InjectMode::paste ? inject::paste_via_clipboard(state, r.session_id, *prepared, check)
                                         : inject::type_text(*prepared, check);
  }

  switch (step.kind) {
    case inject::DeliveryStep::Kind::error: return InjectResult::engine_error(step.error);
    case inject::DeliveryStep::Kind::done:
      if (pending.kind == Outcome::Kind::YesUnverified) inject::log_typed_without_identity(pending.since_recording);
      return InjectResult::typed();
    case inject::DeliveryStep::Kind::target_moved: {
      const Outcome outcome = watch.outcome.value_or(Outcome{.kind = Outcome::Kind::TargetMoved});
      const auto seen = watch.seen.value_or(std::pair{AppIdentity{}, WindowIdentity{}});
      log::warn(worker_target, "session {}: foreground changed mid-injection — text withheld ({}; now {} — {})",
                session, inject::inject_outcome_word(outcome.kind), app_word(seen.first),
                session_open::describe_window_identity(seen.second));
      const std::string report =
          format_session_report(facts_for(session, route, "text NOT typed — the foreground changed mid-injection",
                                          std::string(inject::inject_outcome_word(outcome.kind)), &watch));
      gate.unlock();
      diag::write_diag_report(report);
      return InjectResult::withheld_for(outcome);
    }
  }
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
  gesture_seam().install(std::move(reader));
}

std::string format_session_report(const ReportFacts& facts) {
  const std::time_t t = std::chrono::system_clock::to_time_t(facts.at);
  std::tm local{};
  localtime_r(&t, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);

  std::string gesture = "the pill has not been pressed since ZidiVar started";
  if (facts.gesture) {
    gesture = fmt::format("{} {:.1f} s before this",
                          facts.gesture->kind == PillGestureSeen::Kind::button
                              ? "a pill BUTTON was pressed"
                              : "the pill BODY was pressed (a drag begins on mousedown)",
                          facts.gesture->age.count() / 1000.0);
  }
  std::string aim = "not recorded — this session had no capture snapshot of its own";
  if (facts.aim == session_open::TargetAim::observed)
    aim = "observed — the window in front when the session opened WAS the target";
  else if (facts.aim)
    aim = std::string(session_open::aim_word(*facts.aim));

  std::string out = fmt::format("[{}] session {}: {} — {}\n", when, facts.session, facts.headline, facts.detail);
  out += fmt::format("    last pill gesture : {}\n", gesture);
  out += fmt::format("    in front NOW      : {} — {}\n", app_word(facts.front_app),
                     session_open::describe_window_identity(facts.front_window));
  out += fmt::format("    at session open   : {}\n", session_open::describe_window_identity(facts.window_at_open));
  out += fmt::format("    aimed at          : {}  ({})\n", app_word(facts.aimed_at), aim);
  out += "    reading this      : NO WINDOW NAMED — the foreground could not be identified, so this entry cannot "
         "settle anything\n";
  return out;
}

bool pill_gesture_reader_installed() { return gesture_seam().current() != nullptr; }

}  // namespace zidivar_lib::deliver
