// The hit-test keeper: where the overlay window takes clicks, how it reacts
// to unknown facts and drags, and the summon nobody used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "passthrough/commands.h"
#include "passthrough/keeper.h"

namespace zidivar_lib::passthrough {
namespace {

using ::testing::ElementsAre;

// A pill page that reported one 40 x 40 box at (289, 78) of a window at (100, 100).
Facts over_box(double cursor_x, double cursor_y, double scale = 1.0) {
  // Every fact is known and no drag is on, so a test can spoil one at a time. The box is in page
  // units, while the cursor and origin are in screen pixels, which is why the scale is part of the
  // facts.
  return Facts{.record = HitRecord{"page", {HitBox{289, 78, 40, 40}}},
               .cursor = std::pair{cursor_x, cursor_y},
               .origin = platform::Position{100, 100},
               .scale = scale,
               .dragging = false};
}

// Two margins keep the mode from flickering at the edge: a window that takes clicks keeps them up
// to 24 page pixels away, while one that lets them through takes them back within 12. Twenty
// pixels to the right, 449 against the edge at 429, lies between the two, so the answer there is
// whatever was applied before.
TEST(PillHitTest, TheWindowTakesClicksNearThePillWithASticky12To24PixelMargin) {
  // The box's right edge is at 100 + 289 + 40 = 429 (scale 1), 100 + 2 x 329 = 758 (scale 2).
  struct Case {
    const char* name;
    Facts facts;
    Mode applied;
    Mode decided;
  };
  // The middle of the box's height, 198, so that the sideways distance alone decides. At scale 2
  // the same middle is 100 + 2 x 98 = 296.
  const double y = 100 + 78 + 20;
  const std::vector<Case> cases = {
      {"20 px right, clickable: stays clickable", over_box(449, y), Mode::takes_clicks, Mode::takes_clicks},
      {"20 px right, click-through: stays through", over_box(449, y), Mode::click_through, Mode::click_through},
      {"10 px right, click-through: becomes clickable", over_box(439, y), Mode::click_through, Mode::takes_clicks},
      {"25 px right, clickable: lets clicks through", over_box(454, y), Mode::takes_clicks, Mode::click_through},
      {"unknown mode counts as clickable", over_box(449, y), Mode::unknown, Mode::takes_clicks},
      {"2x: 40 px right is within 24 x 2", over_box(798, 100 + 2 * 98, 2.0), Mode::takes_clicks, Mode::takes_clicks},
      {"2x: 40 px right is outside 12 x 2", over_box(798, 100 + 2 * 98, 2.0), Mode::click_through, Mode::click_through},
      {"far away", over_box(1200, 700), Mode::takes_clicks, Mode::click_through},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode already applied is an input, not just the facts: the same cursor place gives both
    // answers in the first two cases.
    EXPECT_EQ(decide_mode(c.facts, c.applied), c.decided);
  }
}

TEST(PillHitTest, AnyUnknownFactOrADragKeepsTheWholeWindowClickable) {
  std::vector<std::pair<const char*, Facts>> cases;
  // At (1200, 700) the cursor is far from the box and the full facts would let clicks through.
  // Each case starts there again and spoils one fact, so taking clicks can come from that fact
  // alone.
  Facts f = over_box(1200, 700);
  f.record.reset();
  cases.emplace_back("no report from the current page", f);
  f = over_box(1200, 700);
  f.cursor.reset();
  cases.emplace_back("cursor unread", f);
  f = over_box(1200, 700);
  f.origin.reset();
  cases.emplace_back("window position unread", f);
  f = over_box(1200, 700, 0.0);
  cases.emplace_back("unusable scale", f);
  f = over_box(1200, 700, std::nan(""));
  cases.emplace_back("scale not a number", f);
  f = over_box(1200, 700);
  f.dragging = true;
  cases.emplace_back("dragging", f);
  for (const auto& [name, facts] : cases) {
    SCOPED_TRACE(name);
    // Starting from click-through shows that an unknown fact overrides the earlier mode. An
    // unclickable pill would be worse than a window that blocks some clicks.
    EXPECT_EQ(decide_mode(facts, Mode::click_through), Mode::takes_clicks);
  }
  // Hovering has a third answer where the mode has none: with no report it is unknown, although
  // the mode falls back to taking clicks.
  EXPECT_EQ(hover_verdict(cases[0].second), Verdict::unknown);
  // At scale 1 the box covers 389 to 429 across and 178 to 218 down the screen, so (400, 190) is
  // inside.
  EXPECT_EQ(hover_verdict(over_box(400, 190)), Verdict::yes);
  EXPECT_EQ(hover_verdict(over_box(1200, 700)), Verdict::no);
}

// The near edge is rounded down and the far edge up, and the size is the difference. Rounding the
// width by itself would lose a column: 10.6 gives 11, but from 289 to 301 is 12. At scale 2 the
// edges are 579.2 and 600.4, so the width is 601 - 579 = 22.
TEST(PillHitTest, ThePixelsDrawnCoverEveryPixelARectangleTouches) {
  struct Case {
    const char* name;
    HitBox box;
    double scale;
    platform::Position at;
    platform::Size size;
  };
  const std::vector<Case> cases = {
      {"whole pixels", {289, 78, 42, 40}, 1.0, {289, 78}, {42, 40}},
      {"a hair short of whole, as at the end of a scale", {289.000336, 78.000092, 143.311829, 39.999817}, 1.0, {289, 78}, {144, 40}},
      // 289.6 + 10.6 = 300.2: the column from 300 to 301 is partly drawn.
      {"fractions that add past one", {289.6, 78.7, 10.6, 20.5}, 1.0, {289, 78}, {12, 22}},
      {"at scale two", {289.6, 78, 10.6, 40}, 2.0, {579, 156}, {22, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [at, size] = covering_pixels(c.box, c.scale);
    EXPECT_EQ(at, c.at);
    EXPECT_EQ(size, c.size);
  }
}

// Each question the keeper asks is answered from a field the test can change between cycles, and
// each order it gives is written down.
class FakeWorld final : public KeeperWorld {
 public:
  bool is_shown = true;
  bool exists = true;
  std::optional<std::string> page = "page";
  std::optional<std::uint64_t> summon;
  bool idle = true;
  // Starts well away from the usual box, so a first cycle with a report lets clicks through.
  std::optional<std::pair<double, double>> at = std::pair{1200.0, 700.0};
  bool drag = false;
  bool refuse = false;
  std::vector<std::string> changes;
  std::vector<std::uint64_t> ended;
  // Time moves when a test adds to it, so the eight-second rule is checked without waiting.
  std::chrono::steady_clock::time_point clock{};

  bool shown() override { return is_shown; }
  bool overlay_exists() override { return exists; }
  std::optional<std::string> renderer() override { return page; }
  std::optional<std::uint64_t> peek() override { return summon; }
  bool dictation_idle() override { return idle; }
  std::optional<std::pair<double, double>> cursor() override { return at; }
  std::optional<platform::Position> origin() override { return platform::Position{100, 100}; }
  std::optional<double> scale() override { return 1.0; }
  bool dragging() override { return drag; }
  platform::ShellResult<> set_click_through(bool through) override {
    // Noted before the refusal, so a repeated attempt can be counted even though none of them took
    // effect.
    changes.push_back(through ? "through" : "clicks");
    if (refuse) return std::unexpected("refused");
    return {};
  }
  void end_summon(std::uint64_t token) override { ended.push_back(token); }
  bool draw_only(const HitRecord& record) override {
    drawn.push_back(record.rects.size());
    // False tells the keeper that the shape did not take and has to be offered again.
    return !unbuilt;
  }
  std::chrono::steady_clock::time_point now() override { return clock; }

  bool unbuilt = false;             // the window cannot take a shape yet
  std::vector<std::size_t> drawn;   // each shape asked for, by its number of rectangles
};

class Keeper : public ::testing::Test {
 protected:
  // Runs one pass by hand and returns the wait the keeper asks for before the next. What was
  // applied last lives in the fixture, so consecutive calls behave like one running keeper.
  std::chrono::milliseconds cycle() { return keeper_cycle(keeper, world, region, hover); }
  FakeWorld world;
  KeeperState keeper;
  PillHitRegion region;
  HoverWatch hover;
};

TEST_F(Keeper, TheWindowIsToldOnlyWhenTheDecisionChangesAndStartsClickableAfterAHide) {
  // The id has to equal world.page; a report under another id counts as none.
  store_hit_rects(region, "page", {{289, 78, 40, 40}});
  EXPECT_EQ(cycle(), SHOWN_CYCLE);
  EXPECT_EQ(cycle(), SHOWN_CYCLE);
  EXPECT_THAT(world.changes, ElementsAre("through"));

  world.at = std::pair{400.0, 190.0};
  cycle();
  world.is_shown = false;
  // The window is clickable already, yet hiding it orders that once more. The second hidden cycle
  // adds nothing, which accounts for exactly two "clicks" in the list.
  EXPECT_EQ(cycle(), HIDDEN_CYCLE);
  EXPECT_EQ(cycle(), HIDDEN_CYCLE);
  EXPECT_THAT(world.changes, ElementsAre("through", "clicks", "clicks"));

  world.is_shown = true;
  world.at = std::pair{1200.0, 700.0};
  // A refused change is not recorded as applied, so the next cycle still sees a difference and
  // asks again.
  world.refuse = true;
  cycle();
  cycle();
  EXPECT_THAT(world.changes, ElementsAre("through", "clicks", "clicks", "through", "through"))
      << "clickable over the pill, clickable again after the hide, and a refusal is tried again";
  // Seven cycles ran, but the two while hidden are not counted as polls. One of the remaining five
  // had the cursor on the pill.
  EXPECT_EQ(hover.counts.get().polls, 5u);
  EXPECT_EQ(hover.counts.get().yes, 1u);
}

// The page reports its shape once, when it changes: a shape the window could
// not take yet (not built) is applied on the next cycles until it takes, and
// one it took is not applied again.
TEST_F(Keeper, AShapeTheWindowCouldNotTakeYetIsAppliedAgainUntilItTakes) {
  store_hit_rects(region, "page", {{289, 78, 40, 40}});
  world.unbuilt = true;
  cycle();
  cycle();
  EXPECT_THAT(world.drawn, ElementsAre(1u, 1u));
  world.unbuilt = false;
  cycle();
  cycle();
  EXPECT_THAT(world.drawn, ElementsAre(1u, 1u, 1u));
  // A second rectangle makes it a new shape, which is drawn once. The recorded count of 2 tells it
  // from the earlier draws.
  store_hit_rects(region, "page", {{289, 78, 40, 40}, {100, 78, 180, 40}});
  cycle();
  cycle();
  EXPECT_THAT(world.drawn, ElementsAre(1u, 1u, 1u, 2u));
}

TEST_F(Keeper, APageReloadedUnderANewIdTakesClicksEverywhereUntilItReports) {
  store_hit_rects(region, "page", {{289, 78, 40, 40}});
  cycle();
  ASSERT_THAT(world.changes, ElementsAre("through"));
  // The old report is still stored but belongs to "page", so for the new page there is no record
  // and the whole window takes clicks.
  world.page = "reloaded";
  cycle();
  EXPECT_THAT(world.changes, ElementsAre("through", "clicks"));
  const auto last = hover.counts.get().last;
  ASSERT_TRUE(last);
  // No rectangle applies to the current page, while reported stays true because a report from some
  // page is held. The two together tell a reload from a page that has not reported at all.
  EXPECT_FALSE(last->last_rect);
  EXPECT_TRUE(last->reported);
  store_hit_rects(region, "reloaded", {{289, 78, 40, 40}});
  cycle();
  EXPECT_THAT(world.changes, ElementsAre("through", "clicks", "through"));
}

TEST_F(Keeper, ASummonNobodyUsedEndsAfterEightSecondsUnlessTheCursorRestsOnIt) {
  store_hit_rects(region, "page", {{289, 78, 40, 40}});
  world.summon = 4;
  // The first cycle that sees the token starts its time, so it has to run before the clock moves.
  // At 7990 ms the limit is still 10 ms away.
  cycle();
  world.clock += std::chrono::milliseconds(7990);
  cycle();
  EXPECT_TRUE(world.ended.empty());

  // By now 9990 ms have passed, and only the cursor on the pill holds the summon.
  world.at = std::pair{400.0, 190.0};  // over the pill past the time
  world.clock += std::chrono::seconds(2);
  cycle();
  EXPECT_TRUE(world.ended.empty());
  world.at = std::pair{1200.0, 700.0};
  // Once the cursor leaves, the summon ends on the next cycle: resting on it delays the end but
  // does not start a new eight seconds.
  cycle();
  EXPECT_THAT(world.ended, ElementsAre(4u));

  // A dictation during the next summon stops its time-out.
  world.summon = 5;
  cycle();
  // A single cycle with dictation under way is enough. Going idle again does not restart the time,
  // so token 5 is still there 30 seconds later.
  world.idle = false;
  cycle();
  world.idle = true;
  world.clock += std::chrono::seconds(30);
  cycle();
  EXPECT_THAT(world.ended, ElementsAre(4u));
}

TEST(PillHitReport, ReportsAreKeptOnePerPageFourAtMost) {
  PillHitRegion region;
  const auto records = [&] { return region.get(); };
  store_hit_rects(region, "a", {{0, 0, 10, 10}});
  store_hit_rects(region, "a", {});
  // One box has no width and the other no height, so neither leaves an area to click and the
  // earlier report stands.
  store_hit_rects(region, "a", {{5, 5, 0, 10}, {5, 5, 10, 0}});
  ASSERT_EQ(records().size(), 1u) << "an empty or zero-area report never clears one";
  EXPECT_EQ(records()[0].rects, (std::vector<HitBox>{{0, 0, 10, 10}}));

  // One bad box spoils the whole report: the good box beside the infinite one is not kept either.
  store_hit_rects(region, "a", {{1, 1, 5, 5}, {std::numeric_limits<double>::infinity(), 0, 5, 5}});
  store_hit_rects(region, "a", {{-3, 1, 5, 5}});
  EXPECT_EQ(records()[0].rects, (std::vector<HitBox>{{0, 0, 10, 10}})) << "non-finite or negative: ignored";

  store_hit_rects(region, "a",
                  {{10, 10, 5, 5}, {30, 12, 5, 5}, {12, 40, 2, 2}, {20, 20, 1, 1}, {50, 11, 4, 3}, {15, 15, 0, 3}});
  // The box starts at the smallest corner, (10, 10), and reaches 50 + 4 = 54 across and 40 + 2 =
  // 42 down, which gives 44 by 32.
  EXPECT_EQ(records().back().rects, (std::vector<HitBox>{{10, 10, 44, 32}})) << "five or more: their bounding box";

  // With "a" that makes five pages, one over the limit, so the first stored is dropped.
  for (const char* page : {"b", "c", "d", "e"}) store_hit_rects(region, page, {{0, 0, 1, 1}});
  ASSERT_EQ(records().size(), 4u);
  EXPECT_EQ(records().front().renderer_id, "b") << "the oldest report went";
}

}  // namespace
}  // namespace zidivar_lib::passthrough
