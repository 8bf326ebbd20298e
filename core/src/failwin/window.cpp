/*
 * Carries out the decisions about the recovery window: reads the pending notice, raises or hides
 * the card, and keeps it placed beside the pill. A raise records the row in Presented, places the
 * window, sends the card to the page, and shows it once the page has measured that row or the wait
 * has run out. MeasuredCard links the two ends, with awaited_row set by raise and cleared by
 * whichever of the report, the timer or a hide comes first. Shown follows only successful show and
 * hide calls. The public functions either post to the event loop or act at once.
 */
#include "failwin/window.h"

#include <cmath>
#include <thread>

#include "failwin/presented.h"
#include "lib/app_handle.h"
#include "lib/app_state.h"
#include "lib/log.h"
#include "lib/threads.h"
#include "notice/pending.h"
#include "passthrough/state.h"
#include "pill/state.h"
#include "platform/shell.h"
#include "state/state_holder.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::failwin {
namespace {

platform::App* app_of(StateRegistry& state) {
  const AppHandle* handle = state.try_state<AppHandle>();
  return handle != nullptr ? handle->app : nullptr;
}

void set_shown(StateRegistry& state, bool shown) {
  if (auto* flag = state.try_state<Shown>()) flag->store(shown);
}
bool shown(StateRegistry& state) {
  const auto* flag = state.try_state<Shown>();
  return flag != nullptr && flag->load();
}

// The bounding box of the newest report of the pill page now drawing.
std::optional<LogicalBox> reported_pill_box(StateRegistry& state) {
  auto* controller = state.try_state<pill::PillController>();
  auto* region = state.try_state<passthrough::PillHitRegion>();
  if (controller == nullptr || region == nullptr) return std::nullopt;
  // The renderer id is copied out first, so the two states are used one after the other and never
  // nested.
  const std::optional<std::string> renderer = controller->with([](const pill::PillModel& m) { return m.renderer; });
  if (!renderer) return std::nullopt;
  return region->with([&](const std::deque<passthrough::HitRecord>& records) -> std::optional<LogicalBox> {
    // Walks from the back, where the newest records are. Reports from another renderer and reports
    // without rectangles are passed over in favour of the next older one.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->renderer_id != *renderer || it->rects.empty()) continue;
      LogicalBox box{it->rects[0].x, it->rects[0].y, it->rects[0].x + it->rects[0].width,
                     it->rects[0].y + it->rects[0].height};
      for (const passthrough::HitBox& r : it->rects) {
        box.left = std::min(box.left, r.x);
        box.top = std::min(box.top, r.y);
        box.right = std::max(box.right, r.x + r.width);
        box.bottom = std::max(box.bottom, r.y + r.height);
      }
      return box;
    }
    return std::nullopt;
  });
}

std::optional<Rect> pill_on_screen(platform::App& app) {
  platform::Window* overlay = app.window("overlay");
  if (overlay == nullptr) return std::nullopt;
  auto position = overlay->outer_position();
  auto size = overlay->outer_size();
  // Without a usable overlay there is no pill position, and plan puts the card in the corner.
  if (!position || !size || size->width == 0 || size->height == 0) return std::nullopt;
  double s = overlay->scale_factor().value_or(1.0);
  if (!std::isfinite(s) || s <= 0) s = 1.0;
  return pill_rect(*position, *size, s, reported_pill_box(app.state()));
}

std::optional<std::size_t> primary_index(platform::App& app, const std::vector<platform::Monitor>& screens) {
  auto primary = app.primary_monitor();
  if (!primary || !*primary) return std::nullopt;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    // Monitors are matched by position and size. When none matches, plan falls back to the first
    // screen.
    if (screens[i].position == (*primary)->position && screens[i].size == (*primary)->size) return i;
  }
  return std::nullopt;
}

platform::ShellResult<> apply(platform::Window& window, const Plan& plan) {
  const platform::Position at{plan.x, plan.y};
  const platform::Size size{static_cast<std::uint32_t>(plan.width), static_cast<std::uint32_t>(plan.height)};
  const auto current = window.scale_factor();
  // A scale within 0.01 of the planned one counts as the same, so one pass is enough. A scale that
  // cannot be read takes the two-pass way below.
  if (current && std::abs(*current - plan.scale) <= SCALE_TOLERANCE) {
    if (auto done = window.set_size(size); !done) return done;
    return window.set_position(at);
  }
  // A window moving between screens of different scales takes its size
  // from the screen it lands on: move, size, and do both again there.
  for (int pass = 0; pass < 2; ++pass) {
    if (auto done = window.set_position(at); !done) return done;
    if (auto done = window.set_size(size); !done) return done;
  }
  return {};
}

bool awaiting_measure(StateRegistry& state) {
  const auto* measure = state.try_state<MeasuredCard>();
  return measure != nullptr && measure->with([](const CardMeasure& m) { return m.awaited_row.has_value(); });
}

void hide_now(platform::App& app) {
  platform::Window* window = app.window(label);
  if (window == nullptr) return;
  // A card still waiting for its height is put away before it ever shows.
  if (auto* measure = app.state().try_state<MeasuredCard>())
    measure->with([](CardMeasure& m) { m.awaited_row.reset(); });
  if (auto hidden = window->hide(); !hidden) {
    log::warn(target, "failwin: could not hide the recovery window ({})", hidden.error());
    // Shown stays true when the hide fails, so a later pass still sees the card as visible and can
    // try again.
    return;
  }
  set_shown(app.state(), false);
}

// Maps the placed window. Main thread.
void show_now(platform::App& app) {
  platform::Window* window = app.window(label);
  if (window == nullptr) return;
  if (auto show = window->show(); !show) {
    log::warn(target, "failwin: could not show the recovery window ({})", show.error());
    return;
  }
  set_shown(app.state(), true);
  // The card counts as up from here on; a failed focus request below is logged but does not undo
  // it.
  log::info(target, "failwin: the recovery card is up");
  // With the time of the user's last event: a window manager may then leave the
  // focus where the user put it since, and the card still shows and takes clicks.
  if (auto focus = window->set_focus_as_of_last_user_event(); !focus)
    log::warn(target, "failwin: could not show the recovery window ({})", focus.error());
}

// Shows the card of `row` if it is still the one waiting for its height.
void show_awaited(platform::App& app, const std::string& row) {
  auto* measure = app.state().try_state<MeasuredCard>();
  if (measure == nullptr) return;
  // Compares and clears in one step under the lock. The report and the timer can both come here
  // for the same row, and only the first one shows the window.
  const bool awaited = measure->with([&](CardMeasure& m) {
    if (m.awaited_row != row) return false;
    m.awaited_row.reset();
    return true;
  });
  if (awaited) show_now(app);
}

// A page that never reports (it is still loading, or its process ended)
// does not keep the card off screen for good.
void show_after_measure_wait(platform::App& app, const std::string& row) {
  // The thread itself uses only its own copies of the poster and the row; `app` is touched in the
  // posted call, on the event loop. A timer left over from an older card finds a different row
  // waiting, or none, and shows nothing.
  auto started = spawn_thread("zidivar-card-wait", [post = app.poster(), &app, row] {
    std::this_thread::sleep_for(MEASURE_WAIT);
    post([&app, row] {
      // Looks before show_awaited, which clears the row, so the message is written only when the
      // wait really ran out.
      const auto* measure = app.state().try_state<MeasuredCard>();
      if (measure != nullptr && measure->with([&](const CardMeasure& m) { return m.awaited_row == row; }))
        log::info(target, "failwin: the recovery page did not report its height in time; showing the card as it is");
      show_awaited(app, row);
    });
  });
  // Without a timer nothing would end the wait for a silent page, so the card is shown right away.
  if (!started) show_awaited(app, row);
}

void raise(platform::App& app, const notice::DeliveryNotice& notice) {
  StateRegistry& state = app.state();
  // Recorded before anything else, so a later pass for the same notice is answered with leave.
  state.state<Presented>().set(notice.row);
  {
    platform::ShellResult<> placed;
    state.state<ReportedCardHeight>().with(
        [&](const std::optional<double>& value) { placed = place_failure_window(app, value.value_or(MIN_HEIGHT)); });
    if (!placed) {
      log::warn(target, "failwin: could not show the recovery window ({})", placed.error());
      return;
    }
  }
  // Shown at once when the page has already measured these words (it asks
  // for the card when it loads); else once it has.
  const bool measured = state.state<MeasuredCard>().with([&](CardMeasure& m) {
    if (m.measured_row == notice.row) return true;
    // Set before the card is sent, so that a page that answers quickly finds its row already
    // waiting.
    m.awaited_row = notice.row;
    return false;
  });
  const Card card{notice.headline, notice.detail, notice.fault, notice.row};
  // The page also asks for the card when it loads, so a lost send is no loss.
  (void)app.emit_to(label, events::failure_card, to_json(card));
  if (measured) return show_now(app);
  show_after_measure_wait(app, notice.row);
}

void reconcile_now(platform::App& app, bool hide_only) {
  if (app.window(label) == nullptr) return;
  StateRegistry& state = app.state();
  const bool idle = state.state<state::StateHolder>().get() == state::AppState::idle;
  const notice::PendingRead read = notice::pending(app);
  // A cleared read changes what the tray menu has to show, so the menu is refreshed here as well
  // as in get_failure_card.
  if (read.kind == notice::PendingKind::cleared) tray::refresh_tray_menu(state);
  DecideFacts facts{.idle = idle,
                    .notice_row = std::nullopt,
                    // A card waiting for its height counts as up: a dictation puts it away.
                    .visible = shown(state) || awaiting_measure(state),
                    .presented = state.state<Presented>().get(),
                    .hide_only = hide_only};
  // Only a pending read supplies a row; with any other kind the row stays empty and decide hides a
  // visible card.
  if (read.kind == notice::PendingKind::pending) facts.notice_row = read.notice.row;
  switch (decide(facts)) {
    case Decision::leave: return;
    case Decision::hide: return hide_now(app);
    case Decision::raise: return raise(app, read.notice);
  }
}

}  // namespace

// The work is posted, so it has not happened yet when this returns. `hide_only` is copied into the
// call.
void reconcile_failure_window(platform::App& app, bool hide_only) {
  if (!app.post([&app, hide_only] { reconcile_now(app, hide_only); }))
    log::debug(target, "failwin: the event loop has ended; the recovery window is left as it is");
}

// Unlike the posted form, this runs before it returns, so it belongs on the main thread.
void reconsider_failure_window(platform::App& app) {
  auto* gate = app.state().try_state<StartGate>();
  if (gate == nullptr) return reconcile_now(app, false);
  // Must live until the end of the function, so that the gate stays held during the whole pass.
  auto held = gate->hold();
  reconcile_now(app, false);
}

void hide_failure_window(platform::App& app) {
  if (!app.post([&app] { hide_now(app); }))
    log::debug(target, "failwin: the event loop has ended; the recovery window is left as it is");
}

// Does the placing for a raise, a resize and a move with the pill. A missing window or the lack of
// any usable screen counts as success with nothing moved; only a failed window call is returned as
// an error.
platform::ShellResult<> place_failure_window(platform::App& app, double height) {
  platform::Window* window = app.window(label);
  if (window == nullptr) return {};
  // A failed query becomes an empty list, which plan answers with no plan.
  std::vector<platform::Monitor> screens = app.available_monitors().value_or(std::vector<platform::Monitor>{});
  const std::optional<Rect> pill = pill_on_screen(app);
  const std::optional<Plan> planned = plan(screens, primary_index(app, screens), pill, height);
  if (!planned) {
    log::warn(target, "failwin: no screen to place the recovery window on; it stays where it is");
    return {};
  }
  if (auto applied = apply(*window, *planned); !applied) return applied;
  // The screen number is counted from 1 here, while the plan's index starts at 0. A scale of 1.25
  // is logged as 125 percent.
  log::info(target, "failwin: placed {} at {} {}, size {} by {}, scale {} percent, screen {} of {}",
            side_words(planned->side), planned->x, planned->y, planned->width, planned->height,
            std::lround(planned->scale * 100), planned->screen + 1, planned->screens);
  return {};
}

void move_failure_window_with_pill(platform::App& app) {
  platform::Window* window = app.window(label);
  if (window == nullptr || !shown(app.state())) return;
  double height = MIN_HEIGHT;
  const auto size = window->outer_size();
  const auto scale = window->scale_factor();
  // The window reports physical pixels but the plan takes logical ones: 150 pixels at scale 1.25
  // are a height of 120. The card thus keeps its present height instead of falling back to the
  // minimum.
  if (size && scale && std::isfinite(*scale) && *scale > 0) height = size->height / *scale;
  if (auto placed = place_failure_window(app, height); !placed)
    log::warn(target, "failwin: could not move the recovery window with the pill ({})", placed.error());
}

nlohmann::ordered_json get_failure_card(CommandContext& context) {
  platform::App* app = app_of(context.state);
  if (app == nullptr) return nullptr;
  const notice::PendingRead read = notice::pending(*app);
  if (read.kind == notice::PendingKind::cleared) tray::refresh_tray_menu(context.state);
  // A null reply tells the page that there is no card to draw.
  if (read.kind != notice::PendingKind::pending) return nullptr;
  const notice::DeliveryNotice& n = read.notice;
  return to_json(Card{n.headline, n.detail, n.fault, n.row});
}

void resize_failure_window(CommandContext& context, double height, std::optional<std::string> row) {
  // A height that is not finite leaves the stored one untouched, though the placing below still
  // treats it as the minimum.
  if (std::isfinite(height)) context.state.state<ReportedCardHeight>().set(clamp_height(height));
  if (row) context.state.state<MeasuredCard>().with([&](CardMeasure& m) { m.measured_row = row; });
  platform::App* app = app_of(context.state);
  if (app == nullptr) return;
  if (auto placed = place_failure_window(*app, height); !placed)
    log::warn(commands_target, "failwin: could not size the recovery window ({})", placed.error());
  // Comes after the placing, so a waiting card is first seen at its measured height. If row "7"
  // waits and the page reports 140 for "7", the window is sized for 140, then shown, and the timer
  // later finds nothing to do.
  if (row) show_awaited(*app, *row);
}

// Hides the window but leaves Presented alone, so the dismissed notice is not raised again by the
// next pass.
void dismiss_failure_window(CommandContext& context) {
  if (platform::App* app = app_of(context.state)) hide_failure_window(*app);
}

}  // namespace zidivar_lib::failwin
