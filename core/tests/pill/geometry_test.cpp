// Where the overlay window goes: the saved place, the default spot, the
// slide back onto a screen, and the saved y behind the caption headroom.
#include <gtest/gtest.h>

#include "pill/geometry.h"

namespace zidivar_lib::pill {
namespace {

using platform::Monitor;
using platform::Position;

Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1.0) {
  return Monitor{.position = {x, y}, .size = {w, h}, .scale = scale};
}

TEST(PillPlacement, TheSavedPlaceIsUsedOnlyWhileTheCapsuleStaysOnAScreen) {
  const Monitor wide = monitor(0, 0, 1920, 1080);
  const Monitor retina = monitor(0, 0, 2560, 1600, 2.0);
  struct Case {
    const char* name;
    std::optional<std::int32_t> x, y;
    std::optional<std::vector<Monitor>> monitors;
    std::optional<Monitor> primary;
    PlacementKind kind;
    std::optional<Position> target;
  };
  const std::vector<Case> cases = {
      // Default spot: capsule centred ((1920 - 42) / 2 = 939), 60 below the top.
      {"no saved x", std::nullopt, 300, std::vector{wide}, wide, PlacementKind::default_spot, Position{939 - 289, 60 - 78}},
      {"no saved y", 100, std::nullopt, std::vector{wide}, wide, PlacementKind::default_spot, Position{650, -18}},
      {"no saved place and no primary", std::nullopt, std::nullopt, std::vector{wide}, std::nullopt,
       PlacementKind::default_spot, std::nullopt},
      {"on screen", 100, 300, std::vector{wide}, wide, PlacementKind::saved, Position{100, 240}},
      {"a 2x monitor takes twice the headroom", 100, 300, std::vector{retina}, retina, PlacementKind::saved,
       Position{100, 180}},
      // 2x default spot: (2560 - 84) / 2 = 1238; 1238 - 578; 120 - 156.
      {"the default spot on a 2x monitor", std::nullopt, std::nullopt, std::vector{retina}, retina,
       PlacementKind::default_spot, Position{660, -36}},
      {"no monitors", 100, 300, std::vector<Monitor>{}, wide, PlacementKind::no_displays, std::nullopt},
      // The capsule (x + 289 .. + 331) ends 23 px inside the left edge: less than 24.
      {"overlap of 23 across is off-screen", -289 - 42 + 23, 300, std::vector{wide}, wide, PlacementKind::off_screen,
       Position{650, -18}},
      {"overlap of 24 across stays", -289 - 42 + 24, 300, std::vector{wide}, wide, PlacementKind::saved,
       Position{-307, 240}},
      // Capsule top = y0 + 78 = 1080 - 23 with y0 = y - 60.
      {"overlap of 23 down is off-screen", 100, 1080 - 23 - 78 + 60, std::vector{wide}, wide,
       PlacementKind::off_screen, Position{650, -18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlacementPlan plan = plan_placement(c.x, c.y, c.monitors, c.primary, {});
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.target, c.target);
  }
}

TEST(PillPlacement, AVisibleWindowAtItsPlaceMeasuresWithItsOwnScale) {
  // On a 1x monitor, a 2x window (its own report) measures the capsule twice as large.
  const std::vector<Monitor> one{monitor(0, 0, 1000, 800)};
  const std::int32_t x = -289 - 42 - 20;  // 1x capsule is entirely left of the monitor
  const PlacementPlan at_own_scale =
      plan_placement(x, 300, one, one.front(), WindowFacts{.visible = true, .outer = Position{x, 240}, .scale = 2.0});
  EXPECT_EQ(at_own_scale.kind, PlacementKind::saved);
  EXPECT_EQ(plan_placement(x, 300, one, one.front(), {}).kind, PlacementKind::off_screen);
}

TEST(PillPlacement, TheSavedYHidesTheCaptionHeadroomOfTheMonitorThePillIsOn) {
  const std::vector<Monitor> two{monitor(0, 0, 1280, 800), monitor(1280, 0, 2560, 1600, 2.0)};
  EXPECT_EQ(saved_y_for_window(100, 200, two), 260);
  EXPECT_EQ(saved_y_for_window(1400, 200, two), 320) << "a 2x monitor stores y + 120";
  EXPECT_EQ(saved_y_for_window(100, 5000, two), 5060) << "on no monitor: y + 60";
  EXPECT_EQ(saved_y_for_window(0, std::numeric_limits<std::int32_t>::max(), {}),
            std::numeric_limits<std::int32_t>::max());
}

TEST(PillPlacement, ADroppedPillSlidesBackOntoTheNearestScreen) {
  const std::vector<Monitor> two{monitor(0, 0, 1280, 800), monitor(1280, 0, 1920, 1080)};
  struct Case {
    const char* name;
    Position dropped;
    std::optional<Position> moved;
  };
  const std::vector<Case> cases = {
      {"well on screen", {100, 100}, std::nullopt},
      // Capsule at x 1250..1292 straddles both monitors; 30 x 30 visible on the first.
      {"30 by 30 still visible stays", {-289 - 12, 800 - 78 - 30}, std::nullopt},
      {"far to the left comes back at the left edge", {-3000, 100}, Position{-289, 100}},
      {"below the second monitor comes back at its bottom", {1500, 2000}, Position{1500, 1080 - 40 - 78}},
      {"above both comes back at the top", {400, -900}, Position{400, -78}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slide_back(c.dropped, 1.0, two), c.moved);
  }
  EXPECT_EQ(slide_back({-3000, 100}, 1.0, {}), std::nullopt) << "no monitors: nothing to slide onto";
}

}  // namespace
}  // namespace zidivar_lib::pill
