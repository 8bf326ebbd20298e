/*
 * Polls the cursor against the page's rectangles and switches the overlay between taking clicks
 * and letting them through. Each cycle gathers Facts through the KeeperWorld interface, and pure
 * functions turn those into a hover verdict, a mode and a padded box. The cycle then publishes
 * hover counts, times out an unused summon and applies a changed mode. KeeperState carries what
 * the window last accepted from one cycle to the next, so a failed change is tried again.
 * LiveWorld binds the interface to the real application and goes to the main thread for window
 * calls.
 */
#include "passthrough/keeper.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "audio/state.h"
#include "lib/log.h"
#include "pill/update.h"
#include "platform/pointer.h"
#include "state/state_holder.h"

namespace zidivar_lib::passthrough {
namespace {

constexpr std::string_view target = "zidivar_lib::passthrough";

// Casting a double that does not fit into an integer is undefined behaviour, so the ends are
// clamped first. The bounds sit just inside the 64-bit limits of about 9.223e18, and NaN becomes
// 0.
std::int64_t saturate64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

template <class T>
void bump(T& counter) {
  // Stops at the maximum instead of wrapping to 0, so a reader comparing two counts never sees one
  // go backwards.
  if (counter != std::numeric_limits<T>::max()) ++counter;
}

}  // namespace

// A scale of zero would collapse every rectangle onto the window's corner, so it counts as
// unknown, as do negative, infinite and NaN values.
bool scale_usable(const std::optional<double>& scale) { return scale && std::isfinite(*scale) && *scale > 0; }

// Page rectangles are scaled to physical pixels and shifted by the window's origin before the
// comparison, and the pad is scaled too. With origin x 100, scale 2, a rectangle at x 10 of width
// 50 and pad 24, the cursor is inside from 100 + 20 - 48 = 72 to 100 + 120 + 48 = 268, both ends
// included.
std::optional<bool> within(const Facts& f, double pad) {
  if (!f.record || !f.cursor || !f.origin || !scale_usable(f.scale)) return std::nullopt;
  const double s = *f.scale;
  const double p = pad * s;
  const auto [cx, cy] = *f.cursor;
  const double wx = f.origin->x;
  const double wy = f.origin->y;
  return std::ranges::any_of(f.record->rects, [&](const HitBox& r) {
    return wx + s * r.x - p <= cx && cx <= wx + s * (r.x + r.width) + p && wy + s * r.y - p <= cy &&
           cy <= wy + s * (r.y + r.height) + p;
  });
}

Verdict hover_verdict(const Facts& facts) {
  const auto inside = within(facts, HOVER_PAD);
  if (!inside) return Verdict::unknown;
  return *inside ? Verdict::yes : Verdict::no;
}

// Entering needs the cursor closer than leaving does, which stops flicker at the border. At scale
// 1 a cursor 18 pixels outside a rectangle changes nothing: in click-through the pad is 12, so it
// is outside and stays so; when taking clicks the pad is 24, so it is still inside.
Mode decide_mode(const Facts& facts, Mode applied) {
  // A drag can outrun the rectangles, so the window must hold on to the pointer whatever the
  // geometry says.
  if (facts.dragging) return Mode::takes_clicks;
  // A missing, lost or stale report can cost the click-through, never a click on the pill.
  const auto inside = within(facts, applied == Mode::click_through ? ENTER_PAD : HOVER_PAD);
  if (!inside) return Mode::takes_clicks;
  return *inside ? Mode::takes_clicks : Mode::click_through;
}

// Does not need the cursor, so the box can be known in a poll where the cursor is not. The check
// for an empty list guards the front() calls below.
std::optional<PillBox> pill_box(const Facts& f) {
  if (!f.record || !f.origin || !scale_usable(f.scale) || f.record->rects.empty()) return std::nullopt;
  const double s = *f.scale;
  double min_x = f.record->rects.front().x;
  double min_y = f.record->rects.front().y;
  double max_x = min_x + f.record->rects.front().width;
  double max_y = min_y + f.record->rects.front().height;
  for (const HitBox& r : f.record->rects) {
    min_x = std::min(min_x, r.x);
    min_y = std::min(min_y, r.y);
    max_x = std::max(max_x, r.x + r.width);
    max_y = std::max(max_y, r.y + r.height);
  }
  const double pad = HOVER_PAD * s;
  return PillBox{saturate64(f.origin->x + s * min_x - pad), saturate64(f.origin->y + s * min_y - pad),
                 saturate64(f.origin->x + s * max_x + pad), saturate64(f.origin->y + s * max_y + pad)};
}

// At scale 1 a box with x 0.6 and width 0.6 runs to 1.2 and touches columns 0 and 1: left is 0,
// the right edge rounds up to 2 and the width is 2. Rounding the width up alone would give 1.
std::pair<platform::Position, platform::Size> covering_pixels(const HitBox& box, double scale) {
  // Both edges rounded outward: a width rounded on its own loses the last
  // column whenever the left edge's fraction and the width's add past one.
  const double left = std::floor(box.x * scale);
  const double top = std::floor(box.y * scale);
  return {platform::Position{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)},
          platform::Size{static_cast<std::uint32_t>(std::ceil((box.x + box.width) * scale) - left),
                         static_cast<std::uint32_t>(std::ceil((box.y + box.height) * scale) - top)}};
}

std::chrono::milliseconds keeper_cycle(KeeperState& keeper, KeeperWorld& world, PillHitRegion& region,
                                       HoverWatch& hover) {
  if (!world.shown()) {
    // was_shown limits this to the first hidden cycle after a shown one, so a hidden pill does not
    // keep calling the main thread.
    if (keeper.was_shown && world.overlay_exists()) {
      // A window shown later starts clickable.
      if (auto done = world.set_click_through(false); done) {
        // Recorded only on success, so applied stays what the window last accepted.
        keeper.applied = Mode::takes_clicks;
      } else {
        log::warn(target, "could not change the pill window's hit-testing: {}", done.error());
      }
    }
    keeper.was_shown = false;
    return HIDDEN_CYCLE;
  }
  if (!world.overlay_exists()) return SHOWN_CYCLE;

  Facts facts;
  const std::optional<std::string> renderer = world.renderer();
  bool reported = false;
  // The matching record is copied out here, so the slower display and main-thread calls below run
  // without holding the region's lock.
  region.with([&](const std::deque<HitRecord>& records) {
    // True for a record from any renderer, which lets a reader of the poll tell "nothing reported"
    // from "reported under another renderer's id".
    reported = !records.empty();
    if (!renderer) return;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->renderer_id == *renderer) {
        facts.record = *it;
        break;
      }
    }
  });
  // The page reports a shape once; one the window could not take yet is
  // applied again, or the window would keep its old shape until the next.
  if (facts.record && facts.record != keeper.drawn && world.draw_only(*facts.record)) keeper.drawn = facts.record;
  facts.cursor = world.cursor();
  facts.origin = world.origin();
  facts.scale = world.scale();
  facts.dragging = world.dragging();

  // Uses the wide pad whatever the current mode, so hover counts do not shift when click-through
  // switches.
  const Verdict verdict = hover_verdict(facts);
  // Counts and last poll change under one lock, so a reader sees totals that belong to the same
  // poll as the facts.
  hover.counts.with([&](HoverCounts& c) {
    bump(c.polls);
    bump(verdict == Verdict::yes ? c.yes : verdict == Verdict::no ? c.no : c.unknown);
    PollFacts last{.cursor = std::nullopt,
                   .box = pill_box(facts),
                   .last_rect = facts.record.has_value(),
                   .reported = reported,
                   .cursor_known = facts.cursor.has_value(),
                   .origin = facts.origin.has_value(),
                   .scale = scale_usable(facts.scale),
                   .dragging = facts.dragging};
    if (facts.cursor) last.cursor = std::pair{saturate64(facts.cursor->first), saturate64(facts.cursor->second)};
    c.last = last;
  });
  // Left alone on no or unknown, so it keeps the latest moment the cursor was seen over the pill.
  if (verdict == Verdict::yes) hover.last_over.set(world.now());

  // A summon nobody used goes away after its time, unless the cursor rests on it.
  if (const auto peek = world.peek(); !peek) {
    keeper.summon.reset();
  } else {
    // A new token means a new summon: its clock starts now and the dictation mark is cleared.
    if (!keeper.summon || keeper.summon->token != *peek) keeper.summon = KeeperState::SummonWatch{*peek, world.now(), false};
    // Stays set for this token, so a summon that saw a dictation is not timed out here even after
    // the program is idle again.
    if (!world.dictation_idle()) keeper.summon->dictation_ran = true;
    // Hovering holds the end back but does not restart the clock. If the cursor rests on the pill
    // from second 5 to second 12, the summon ends on the first cycle after it leaves. An unknown
    // verdict does not hold it back.
    if (!keeper.summon->dictation_ran && verdict != Verdict::yes &&
        world.now() - keeper.summon->since >= SUMMON_TIMEOUT) {
      log::info("zidivar_lib::summon", "tray summon: the pill goes away ({})",
                "its time ran out on a platform with nothing to watch");
      world.end_summon(keeper.summon->token);
      keeper.summon.reset();
    }
  }

  const Mode mode = decide_mode(facts, keeper.applied);
  // Before the first change the window is taken to be clickable, so no call is made until
  // click-through is wanted.
  const Mode applied_as = keeper.applied == Mode::unknown ? Mode::takes_clicks : keeper.applied;
  if (mode != applied_as) {
    // On failure applied keeps its old value, so the next cycle sees the difference again and
    // retries.
    if (auto done = world.set_click_through(mode == Mode::click_through); done) {
      keeper.applied = mode;
    } else {
      log::warn(target, "could not change the pill window's hit-testing: {}", done.error());
    }
  }
  keeper.was_shown = true;
  return SHOWN_CYCLE;
}

namespace {

// The real world: the controller and the capture flag from the registry, the
// cursor from a display connection of the keeper's own, the window's place
// from what the main thread last heard of it. Only a change of mode goes
// through the main thread.
class LiveWorld final : public KeeperWorld {
 public:
  explicit LiveWorld(platform::App& app) : app_(app), controller_(app.state().state<pill::PillController>()) {
    if (auto reader = platform::open_x11_pointer()) {
      pointer_ = std::move(*reader);
    } else {
      log::warn(target, "the pill's hit-test keeper cannot read the cursor ({}); the pill takes clicks everywhere",
                reader.error());
    }
  }

  bool shown() override { return controller_.with([](const pill::PillModel& m) { return m.shown; }); }
  bool overlay_exists() override {
    // The watch is fetched on the main thread once and then kept, so later cycles read the
    // window's place and scale without a round trip.
    if (!watch_) {
      auto found = platform::call_on_main(app_, [this]() -> std::shared_ptr<const platform::GeometryWatch> {
        platform::Window* overlay = app_.window("overlay");
        return overlay ? overlay->geometry_watch() : nullptr;
      });
      if (found) watch_ = *found;
    }
    return watch_ != nullptr;
  }
  std::optional<std::string> renderer() override {
    return controller_.with([](const pill::PillModel& m) { return m.renderer; });
  }
  std::optional<std::uint64_t> peek() override {
    return controller_.with([](const pill::PillModel& m) { return m.peek; });
  }
  bool dictation_idle() override {
    return app_.state().state<state::StateHolder>().get() == state::AppState::idle;
  }
  std::optional<std::pair<double, double>> cursor() override {
    // No reader means no cursor, which makes within() answer none and decide_mode() choose taking
    // clicks.
    if (!pointer_) return std::nullopt;
    auto at = pointer_->position();
    if (!at) return std::nullopt;
    return *at;
  }
  std::optional<platform::Position> origin() override {
    if (!watch_) return std::nullopt;
    if (auto g = watch_->get()) return g->outer;
    return std::nullopt;
  }
  std::optional<double> scale() override {
    if (!watch_) return std::nullopt;
    if (auto g = watch_->get()) return g->scale;
    return std::nullopt;
  }
  bool dragging() override { return app_.state().state<audio::PillInteraction>().load(); }
  platform::ShellResult<> set_click_through(bool through) override {
    auto done = platform::call_on_main(app_, [this, through]() -> platform::ShellResult<> {
      platform::Window* overlay = app_.window("overlay");
      if (overlay == nullptr) return std::unexpected("the overlay window is gone");
      return overlay->set_ignore_cursor_events(through);
    });
    // Two failures are folded into one result: the call not getting through to the main thread,
    // and the window refusing the change.
    if (!done) return std::unexpected(done.error());
    return *done;
  }
  void end_summon(std::uint64_t token) override { pill::pill_update(app_, pill::SummonEnded{token}); }
  bool draw_only(const HitRecord& record) override {
    std::vector<std::pair<platform::Position, platform::Size>> region;
    const double s = scale().value_or(1.0);
    for (const HitBox& r : record.rects) region.push_back(covering_pixels(r, s));
    const auto done = platform::call_on_main(app_, [this, region]() -> platform::ShellResult<> {
      platform::Window* overlay = app_.window("overlay");
      if (overlay == nullptr) return std::unexpected("the overlay window is gone");
      return overlay->set_drawn_region(region);
    });
    // Either kind of failure gives false, so the keeper leaves drawn as it was and offers the
    // record again next cycle.
    return done && *done;
  }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

 private:
  platform::App& app_;
  pill::PillController& controller_;
  std::unique_ptr<platform::PointerReader> pointer_;
  std::shared_ptr<const platform::GeometryWatch> watch_;
};

}  // namespace

std::unique_ptr<KeeperWorld> live_world(platform::App& app) { return std::make_unique<LiveWorld>(app); }

void pill_hittest_loop(platform::App& app) {
  LiveWorld world(app);
  // Lives outside the loop because the applied mode, the summon clock and the drawn record must
  // survive from cycle to cycle.
  KeeperState keeper;
  auto& region = app.state().state<PillHitRegion>();
  auto& hover = app.state().state<HoverWatch>();
  for (;;) std::this_thread::sleep_for(keeper_cycle(keeper, world, region, hover));
}

}  // namespace zidivar_lib::passthrough
