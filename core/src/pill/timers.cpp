/*
 * Turns elapsed waits into pill events. arm_pill_timers picks the waits from a snapshot's face,
 * after() sleeps each one on a spawned thread and posts the follow-up to the app, and the
 * follow-up hands its event to pill_update. A result takes a longer path: its watch record is
 * copied from timer to timer while the cursor rests on the pill. Where no thread can be started,
 * the event is sent at once instead, so the pill does not wait on a timer that does not exist.
 * Those fallbacks lock the controller again, so arming must happen with its lock released.
 */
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

// Clamps at 0 instead of wrapping to a huge unsigned number: 52 since 40 gives 12, 40 since 52
// gives 0.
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
  // Reached when the value is none of the listed outcomes; it then gets the same hold as a
  // problem.
  return 4000ms;
}

bool cursor_over_pill(const passthrough::HoverWatch& watch, Clock::time_point now) {
  const auto last = watch.last_over.get();
  if (!last) return false;
  // A sighting later than `now` counts as over the pill and is tested first, which keeps the
  // subtraction from going negative. Otherwise its age decides: 149 ms still counts, 150 ms does
  // not.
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

std::expected<void, std::error_code> after(platform::App& app, PillController& controller, std::string name,
                                           std::chrono::milliseconds wait, std::function<void(platform::App&)> then) {
  // The thread keeps the poster, never the App: the App may be destroyed
  // while it sleeps, and the poster then drops the task.
  return controller.spawn(std::move(name), [post = app.poster(), &app, wait, then = std::move(then)] {
    sleep_whole(wait);
    // `app` is dereferenced inside the posted task, not on the sleeping thread, which is what lets
    // the capture outlive the App.
    post([&app, then] { then(app); });
  });
}

namespace {

// A result on screen, from its hold to its retirement.
struct ResultWatch {
  std::uint64_t session = 0;
  std::uint64_t revision = 0;
  passthrough::HoverCounts baseline;
  bool held = false;
};

void retire_result(platform::App& app, const ResultWatch& watch, bool revision_ok) {
  if (log::level_passes(log::Level::info)) {
    const auto* hover = app.state().try_state<passthrough::HoverWatch>();
    const passthrough::HoverCounts totals = hover ? hover->counts.get() : passthrough::HoverCounts{};
    log::info(target, "{} rev ok {} held {}", hover_report(totals, watch.baseline.polls, watch.baseline.yes),
              revision_ok, watch.held);
  }
  // Sent even when the revision has moved on: the event carries the revision the watch was armed
  // with, not the current one, so the controller can tell that it is stale.
  pill_update(app, ResultExpired{watch.session, watch.revision});
}

// Main thread: the hold is over; a cursor resting on the pill keeps the
// result up, looked at again every HOVER_RECHECK.
void retire_unless_hovered(platform::App& app, ResultWatch watch) {
  const bool revision_ok = current_pill_revision(app) == watch.revision;
  const auto* hover = app.state().try_state<passthrough::HoverWatch>();
  // Say a delivered result is armed at 0 ms and the cursor is last seen at 1200. The first look,
  // at 1250, finds a sighting 50 ms old and holds the result; the next, at 1350, finds it 150 ms
  // old and retires it.
  if (!revision_ok || hover == nullptr || !cursor_over_pill(*hover, Clock::now())) {
    retire_result(app, watch, revision_ok);
    return;
  }
  // Set before the lambda below copies the watch, so the next look and the final log line both see
  // it.
  watch.held = true;
  auto& controller = app.state().state<PillController>();
  auto again = after(app, controller, "zidivar-pill-result", HOVER_RECHECK,
                     [watch](platform::App& on) { retire_unless_hovered(on, watch); });
  if (!again) {
    log::error(target, "could not spawn the pill result timer ({}) \u2014 retiring the result now",
               again.error().message());
    retire_result(app, watch, revision_ok);
  }
}

}  // namespace

void arm_pill_timers(platform::App& app, PillController& controller, const PillSnapshot& snapshot) {
  // Copied out because the lambdas run long after the caller's snapshot may be gone.
  const std::uint64_t revision = snapshot.revision;
  if (const auto* rest = std::get_if<RestSnapshot>(&snapshot.face)) {
    if (rest->attention) {
      auto started = after(app, controller, "zidivar-pill-attention", ATTENTION_HOLD,
                           [revision](platform::App& on) { pill_update(on, AttentionDue{revision}); });
      if (!started) {
        log::warn(target, "could not spawn the pill highlight timer ({}) \u2014 clearing it now",
                  started.error().message());
        pill_update(app, AttentionDue{revision});
      }
    }
    // Not an alternative to the attention timer: a rest face that is both highlighted and expanded
    // arms two timers for the same revision. A session face arms none.
    if (rest->extent == RestExtent::expanded) {
      auto started = after(app, controller, "zidivar-pill-collapse", COLLAPSE_AFTER,
                           [revision](platform::App& on) { pill_update(on, CollapseDue{revision}); });
      if (!started) {
        log::warn(target, "could not spawn the pill collapse timer ({}) \u2014 collapsing now", started.error().message());
        pill_update(app, CollapseDue{revision});
      }
    }
  } else if (const auto* result = std::get_if<ResultSnapshot>(&snapshot.face)) {
    const auto* hover = app.state().try_state<passthrough::HoverWatch>();
    // The poll counts are taken now so that the report at retirement can give the polls made
    // during this result alone.
    ResultWatch watch{.session = result->session_id,
                      .revision = revision,
                      .baseline = hover ? hover->counts.get() : passthrough::HoverCounts{}};
    auto started = after(app, controller, "zidivar-pill-result", hold_for_outcome(result->outcome) + RESULT_EXTRA,
                         [watch](platform::App& on) { retire_unless_hovered(on, watch); });
    if (!started) {
      log::error(target, "could not spawn the pill result timer ({}) \u2014 retiring the result now",
                 started.error().message());
      pill_update(app, ResultExpired{watch.session, revision});
    }
  }
}

}  // namespace zidivar_lib::pill
