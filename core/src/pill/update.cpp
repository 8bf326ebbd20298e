/*
 * Carries each pill event from the reducer to the overlay window, the page and the timers.
 * apply_pill_event reduces the event and applies the window effect under the controller's lock;
 * pill_update then, with the lock released, starts a retry, emits the snapshot and arms timers.
 * Window calls are made on the main thread once it is known, and work decided elsewhere is posted
 * to it. The model's `shown` is corrected when the window refuses a change, and a short chain of
 * rechecks tries again. The lock is not recursive, so nothing called under it may come back
 * through pill_update or the snapshot readers.
 */
#include "pill/update.h"

#include <array>
#include <chrono>

#include "command_table.h"
#include "lib/app_handle.h"
#include "lib/log.h"
#include "lib/threads.h"
#include "pill/geometry.h"
#include "pill/timers.h"
#include "platform/shell.h"
#include "settings/state.h"

namespace zidivar_lib::pill {
namespace {

constexpr std::string_view target = "zidivar_lib::pill";
constexpr std::string_view overlay_label = "overlay";

// Reveals run where windows may be touched; until the main thread is known, here.
bool may_reveal_here() { return !main_thread_known() || on_main_thread(); }

// A query that fails leaves its field empty, so the placement sees "unknown" rather than a made-up
// value.
WindowFacts facts_of(platform::Window& overlay) {
  WindowFacts facts;
  if (auto v = overlay.is_visible()) facts.visible = *v;
  if (auto p = overlay.outer_position()) facts.outer = *p;
  if (auto s = overlay.scale_factor()) facts.scale = *s;
  return facts;
}

// Main thread, under the controller's lock: place, keep on top, show.
RetryFlag reveal(platform::App& app, PillModel& m) {
  platform::Window* overlay = app.window(overlay_label);
  if (overlay == nullptr) {
    log::warn(target, "overlay window not found \u2014 visibility change not applied");
    // The reducer's decision is already stored in the model at this point, so a show that did not
    // happen has to be taken back here.
    m.shown = false;
    return RetryFlag::retry;
  }
  // Placed before it is shown, so the window does not appear at its old spot and then jump.
  place_overlay(app, *overlay);
  // A refusal here is logged and no more; a pill that is not on top is still worth showing.
  if (auto on_top = overlay->set_always_on_top(true); !on_top)
    log::warn("zidivar_lib", "could not put the pill back on top: {}", on_top.error());
  if (auto shown = overlay->show(); !shown) {
    log::warn(target, "showing the overlay failed, it is still hidden: {}", shown.error());
    m.shown = false;
    return RetryFlag::retry;
  }
  return RetryFlag::none;
}

// Main thread, under the controller's lock.
RetryFlag hide_now(platform::App& app, PillModel& m) {
  platform::Window* overlay = app.window(overlay_label);
  if (overlay == nullptr) {
    log::warn(target, "overlay window not found \u2014 visibility change not applied");
    m.shown = true;
    return RetryFlag::retry;
  }
  if (auto hidden = overlay->hide(); !hidden) {
    log::warn(target, "hiding the overlay failed, it is still on screen: {}", hidden.error());
    // The opposite correction to the one in reveal: the window is still up, so the model must say
    // so.
    m.shown = true;
    return RetryFlag::retry;
  }
  return RetryFlag::none;
}

// Under the controller's lock. Nothing here waits on the main thread: off it,
// the change is posted and the controller records what it will be.
RetryFlag apply_effect(platform::App& app, PillController& controller, PillModel& m, WindowEffect effect) {
  switch (effect) {
    case WindowEffect::none: return RetryFlag::none;
    case WindowEffect::show:
      if (may_reveal_here()) return reveal(app, m);
      // Until the main thread gets to it the window is not up, so the model records it as hidden.
      // The posted recheck reduces again against the model of that moment instead of showing
      // blindly, so changes made in between count.
      m.shown = false;
      if (!app.post([&app] { pill_update(app, WindowRecheck{}); })) {
        log::warn(target, "could not post the pill's reveal to the main thread ({}) \u2014 it stays hidden until the "
                  "next change", "the event loop is not running");
        return RetryFlag::none;
      }
      return RetryFlag::posted;
    case WindowEffect::hide:
      if (may_reveal_here()) return hide_now(app, m);
      if (!app.post([&app, &controller] {
            RetryFlag retry = RetryFlag::none;
            {
              std::lock_guard guard(controller.lock);
              // A show decided on this thread since the hide was posted wins.
              if (!controller.model.shown) retry = hide_now(app, controller.model);
            }
            // Outside the guard's scope, so the lock is not held while the retry thread is
            // started. The poster has long returned, so this task must arm the retry itself.
            if (retry == RetryFlag::retry) start_pill_retry(app, controller);
          })) {
        log::warn(target, "hiding the overlay failed, it is still on screen: {}", "the event loop is not running");
        m.shown = true;
        return RetryFlag::retry;
      }
      // `shown` keeps the value the reducer gave it, which the posted task checks before hiding.
      return RetryFlag::none;
  }
  return RetryFlag::none;
}

// The waits before each new try of a refused window change.
constexpr std::array<std::chrono::milliseconds, 3> retry_waits{std::chrono::milliseconds(250),
                                                                std::chrono::milliseconds(1000),
                                                                std::chrono::milliseconds(3000)};

// Main thread, from a timer: one more try, and the next one armed if it is refused again.
void retry_step(platform::App& app, PillController& controller, std::size_t step) {
  // `step` indexes the waits. After a first refusal at 0 ms the tries come at about 250, 1250 and
  // 4250 ms; a refusal of the third arrives here with step 3 and ends the chain.
  if (step == retry_waits.size()) {
    log::warn(target, "the overlay window refused every attempt \u2014 the pill is not where the app thinks it is until "
              "something else moves it");
    return;
  }
  // Uses apply_pill_event rather than pill_update, which would answer a refusal by starting a
  // second chain from step 0. Any result other than `retry` ends this chain.
  auto armed = after(app, controller, "zidivar-pill-retry", retry_waits[step], [&controller, step](platform::App& on) {
    if (apply_pill_event(controller, on, WindowRecheck{}).retry == RetryFlag::retry)
      retry_step(on, controller, step + 1);
  });
  if (!armed)
    log::warn(target, "could not spawn the pill retry thread ({}) \u2014 the failed window change stays outstanding",
              armed.error().message());
}

}  // namespace

PillUpdate apply_pill_event(PillController& controller, platform::App& app, const PillEvent& event) {
  std::lock_guard guard(controller.lock);
  Reduction r = reduce(controller.model, event);
  // Compared before the model is replaced, since the old revision is gone after the next line.
  const bool moved = r.model.revision != controller.model.revision;
  controller.model = std::move(r.model);
  PillUpdate out;
  out.retry = apply_effect(app, controller, controller.model, r.effect);
  // A moved revision outranks a resend: 7 to 8 is `changed`, 7 staying 7 with the resend flag is
  // `resend`. A window effect alone can leave `none`, and then no snapshot is made.
  out.change = moved ? PillChange::changed : (r.resend ? PillChange::resend : PillChange::none);
  if (out.change != PillChange::none) out.snapshot = current_pill_snapshot(controller.model);
  return out;
}

void apply_loaded_settings(PillController& controller, std::initializer_list<PillEvent> loaded) {
  std::lock_guard guard(controller.lock);
  // Each event is reduced against the outcome of the one before, so their order matters. Effects
  // and resends are dropped: no window is touched, nothing is emitted and no timer is armed.
  for (const PillEvent& event : loaded) controller.model = reduce(controller.model, event).model;
}

PillUpdate pill_update(platform::App& app, const PillEvent& event) {
  PillController& controller = app.state().state<PillController>();
  PillUpdate update = apply_pill_event(controller, app, event);
  // `posted` needs nothing here, because the recheck waiting on the main thread reports its own
  // failure.
  if (update.retry == RetryFlag::retry) start_pill_retry(app, controller);
  if (update.change != PillChange::none && update.snapshot) {
    if (auto sent = app.emit(events::pill, to_json(*update.snapshot)); !sent)
      log::warn(target, "failed to emit the pill snapshot: {}", sent.error());
  }
  // A resend keeps its revision, whose timers were armed when it first appeared; arming again
  // would double them.
  if (update.change == PillChange::changed && update.snapshot) arm_pill_timers(app, controller, *update.snapshot);
  return update;
}

void pill_update(StateRegistry& state, const PillEvent& event) {
  if (auto* handle = state.try_state<AppHandle>()) {
    pill_update(*handle->app, event);
    return;
  }
  PillController& controller = state.state<PillController>();
  std::lock_guard guard(controller.lock);
  controller.model = reduce(controller.model, event).model;
  // Without an app handle there is no window to act on, so a show decided by the reducer must not
  // be recorded as done.
  controller.model.shown = false;
}

PillSnapshot pill_snapshot(platform::App& app) {
  // The snapshot is built under the lock and returned by value, so the caller can use it freely
  // afterwards. Calling this with the lock already held would deadlock.
  return app.state().state<PillController>().with([](const PillModel& m) { return current_pill_snapshot(m); });
}

std::uint64_t current_pill_revision(platform::App& app) {
  return app.state().state<PillController>().with([](const PillModel& m) { return m.revision; });
}

void start_pill_retry(platform::App& app, PillController& controller) { retry_step(app, controller, 0); }

platform::ShellResult<> move_overlay_to_default_spot(platform::App& app, platform::Window& overlay) {
  auto primary = app.primary_monitor();
  if (!primary) return std::unexpected(primary.error());
  const auto spot = default_spot(*primary);
  // No spot to move to counts as success, and the window stays where it is.
  if (!spot) return {};
  return overlay.set_position(*spot);
}

// reveal calls this with the controller's lock held, so it must not take that lock; it reads the
// saved place from the settings state instead.
void place_overlay(platform::App& app, platform::Window& overlay) {
  auto& saved = app.state().state<settings::PillPosition>();
  const std::optional<std::int32_t> x = saved.x.get();
  const std::optional<std::int32_t> y = saved.y.get();
  auto monitors = app.available_monitors();
  auto primary = app.primary_monitor();
  std::optional<std::vector<platform::Monitor>> listed;
  // Left empty when the list could not be read, which the plan can tell apart from a list with no
  // monitors in it.
  if (monitors) listed = *monitors;
  const PlacementPlan plan =
      plan_placement(x, y, listed, primary ? *primary : std::optional<platform::Monitor>(), facts_of(overlay));
  // With a saved place but no monitor list there is no telling whether that place is on screen, so
  // the window is left alone whatever the plan says.
  if (x && y && !monitors) {
    log::warn(target, "positioning overlay failed: {}", monitors.error());
    return;
  }
  switch (plan.kind) {
    case PlacementKind::no_displays:
      log::info("zidivar_lib", "overlay: no displays reported \u2014 leaving the pill where it is");
      return;
    case PlacementKind::off_screen:
      log::info("zidivar_lib", "overlay: the saved pill position is off-screen \u2014 re-centering");
      break;
    case PlacementKind::default_spot:
      // The plan gets the same empty value for a failed query as for no primary monitor; checking
      // the query here lets the failure be logged with its error.
      if (!primary) {
        log::warn(target, "positioning overlay failed: {}", primary.error());
        return;
      }
      break;
    case PlacementKind::saved: break;
  }
  if (!plan.target) return;
  if (auto moved = overlay.set_position(*plan.target); !moved)
    log::warn(target, "positioning overlay failed: {}", moved.error());
}

}  // namespace zidivar_lib::pill
