#include "pill/timers.h"

#include <thread>

#include <fmt/format.h>

#include "lib/log.h"
#include "pill/update.h"
#include "platform/shell.h"

namespace zidivar_lib::pill {
namespace {

constexpr std::string_view target = "zidivar_lib::pill";

using Clock = std::chrono::steady_clock;

// An interrupted sleep goes on with the time that is left.
void sleep_whole(std::chrono::milliseconds wait) {
  const auto end = Clock::now() + wait;
  while (Clock::now() < end) std::this_thread::sleep_until(end);
}

std::uint64_t saturating_since(std::uint64_t now, std::uint64_t then) { return now >= then ? now - then : 0; }

}  // namespace

std::chrono::milliseconds hold_for_outcome(SessionOutcome outcome) {
  using namespace std::chrono_literals;
  switch (outcome) {
    case SessionOutcome::delivered: return 1200ms;
    case SessionOutcome::no_sound: return 6000ms;
    case SessionOutcome::nothing_heard:
    case SessionOutcome::unconfirmed:
    case SessionOutcome::problem: return 4000ms;
  }
  return 4000ms;
}

bool cursor_over_pill(const passthrough::HoverWatch& watch, Clock::time_point now) {
  const auto last = watch.last_over.get();
  if (!last) return false;
  return *last > now || now - *last < HOVER_FRESH;
}

std::string hover_report(const passthrough::HoverCounts& t, std::uint64_t baseline_polls, std::uint64_t baseline_yes) {
  std::string out = fmt::format("pill hover: polls {} yes {} no {} unknown {} in-linger polls {} yes {}", t.polls, t.yes,
                                t.no, t.unknown, saturating_since(t.polls, baseline_polls),
                                saturating_since(t.yes, baseline_yes));
  if (!t.last) return out + " last none";
  const passthrough::PollFacts& f = *t.last;
  out += fmt::format(" last rect {} reported {} cursor {} origin {} scale {} dragging {}", f.last_rect, f.reported,
                     f.cursor_known, f.origin, f.scale, f.dragging);
  if (f.cursor && f.box)
    out += fmt::format(" at {} {} box {} {} {} {}", f.cursor->first, f.cursor->second, f.box->left, f.box->top,
                       f.box->right, f.box->bottom);
  return out;
}

void result_retire_timer(platform::App& app, std::uint64_t session, std::uint64_t revision, SessionOutcome outcome) {
  auto* watch = app.state().try_state<passthrough::HoverWatch>();
  const passthrough::HoverCounts baseline = watch ? watch->counts.get() : passthrough::HoverCounts{};
  sleep_whole(hold_for_outcome(outcome) + RESULT_EXTRA);
  const bool revision_ok = current_pill_revision(app) == revision;
  bool held = false;
  if (revision_ok && watch != nullptr) {
    while (cursor_over_pill(*watch, Clock::now())) {
      sleep_whole(HOVER_RECHECK);
      held = true;
      if (current_pill_revision(app) != revision) break;
    }
  }
  if (log::level_passes(log::Level::info)) {
    const passthrough::HoverCounts totals = watch ? watch->counts.get() : passthrough::HoverCounts{};
    log::info(target, "{} rev ok {} held {}", hover_report(totals, baseline.polls, baseline.yes), revision_ok, held);
  }
  pill_update(app, ResultExpired{session, revision});
}

void arm_pill_timers(platform::App& app, PillController& controller, const PillSnapshot& snapshot) {
  const std::uint64_t revision = snapshot.revision;
  if (const auto* rest = std::get_if<RestSnapshot>(&snapshot.face)) {
    if (rest->attention) {
      auto started = controller.spawn("zidivar-pill-attention", [&app, revision] {
        sleep_whole(ATTENTION_HOLD);
        pill_update(app, AttentionDue{revision});
      });
      if (!started) {
        log::warn(target, "could not spawn the pill highlight timer ({}) \u2014 clearing it now",
                  started.error().message());
        pill_update(app, AttentionDue{revision});
      }
    }
    if (rest->extent == RestExtent::expanded) {
      auto started = controller.spawn("zidivar-pill-collapse", [&app, revision] {
        sleep_whole(COLLAPSE_AFTER);
        pill_update(app, CollapseDue{revision});
      });
      if (!started) {
        log::warn(target, "could not spawn the pill collapse timer ({}) \u2014 collapsing now", started.error().message());
        pill_update(app, CollapseDue{revision});
      }
    }
  } else if (const auto* result = std::get_if<ResultSnapshot>(&snapshot.face)) {
    const std::uint64_t session = result->session_id;
    const SessionOutcome outcome = result->outcome;
    auto started = controller.spawn("zidivar-pill-result", [&app, session, revision, outcome] {
      result_retire_timer(app, session, revision, outcome);
    });
    if (!started) {
      log::error(target, "could not spawn the pill result timer ({}) \u2014 retiring the result now",
                 started.error().message());
      pill_update(app, ResultExpired{session, revision});
    }
  }
}

}  // namespace zidivar_lib::pill
