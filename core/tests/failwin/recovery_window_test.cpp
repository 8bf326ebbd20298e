// The recovery window: whether it may show, where it goes, how tall it is,
// and the raise-once rule, against a fake shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "failwin/card.h"
#include "failwin/presented.h"
#include "failwin/window.h"
#include "history/state.h"
#include "lib/app_handle.h"
#include "lib/app_state.h"
#include "lib/runtime.h"
#include "notice/pending.h"
#include "passthrough/state.h"
#include "pill/state.h"
#include "platform/fake_app.h"
#include "state/state_holder.h"
#include "support/wait.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::failwin {
namespace {

using platform::Monitor;
using state::AppState;
using ::testing::ElementsAre;

// A raise needs three things together: an idle machine, a notice whose id differs from the one
// last presented, and hide_only being false. When the machine is busy or the notice is gone, a
// visible card is hidden and a hidden one is left alone.
TEST(FailwinDecide, the_card_shows_only_when_idle_with_a_notice_not_yet_presented) {
  struct Row {
    bool idle;
    std::optional<std::string> notice;
    bool visible;
    std::optional<std::string> presented;
    bool hide_only;
    Decision expected;
  };
  const Row rows[] = {
      {false, "r1", true, std::nullopt, false, Decision::hide},   // a dictation started: hidden at once
      {false, "r1", false, std::nullopt, false, Decision::leave},
      {true, std::nullopt, true, "r1", false, Decision::hide},    // notice cleared
      {true, std::nullopt, false, std::nullopt, false, Decision::leave},
      {true, "r1", false, std::nullopt, false, Decision::raise},
      {true, "r1", false, std::nullopt, true, Decision::leave},   // hide-only never raises
      {true, "r1", false, "r1", false, Decision::leave},          // dismissed stays dismissed
      {true, "r1", true, "r1", false, Decision::leave},
      {true, "r2", false, "r1", false, Decision::raise},          // a new failure raises a new card
      {false, "r2", false, "r1", false, Decision::leave},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "idle=" << r.idle << " notice=" << r.notice.value_or("-")
                                      << " visible=" << r.visible << " presented=" << r.presented.value_or("-")
                                      << " hide_only=" << r.hide_only);
    EXPECT_EQ(decide({r.idle, r.notice, r.visible, r.presented, r.hide_only}), r.expected);
  }
}

// Without a work area of its own, the screen offers its whole surface for placing the card.
Monitor screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1.0,
               std::optional<std::pair<platform::Position, platform::Size>> work = std::nullopt) {
  Monitor m{.name = "screen", .position = {x, y}, .size = {w, h}, .scale = scale};
  m.work_position = work ? work->first : m.position;
  m.work_size = work ? work->second : m.size;
  return m;
}

TEST(FailwinPlan, the_side_with_room_wins_and_the_card_is_kept_in_the_area) {
  const Monitor wide = screen(0, 0, 1280, 800);
  // The work area is 40 pixels shorter than the screen, so a card in the bottom corner shows which
  // of the two was used: 1040 - 88 - 16 = 936.
  const Monitor second = screen(1280, 0, 1920, 1080, 1.0, std::pair{platform::Position{1280, 0}, platform::Size{1920, 1040}});
  // At 200 pixels high, a pill at y 80 leaves room neither above (80 - 28 - 88 = -36) nor below
  // (120 + 28 + 88 = 236), which pushes the card to the side.
  const Monitor strip = screen(0, 0, 1280, 200);
  const Monitor tiny = screen(0, 0, 1280, 800, 1.0, std::pair{platform::Position{0, 0}, platform::Size{200, 60}});
  const Monitor no_work_area = screen(0, 0, 1280, 800, 1.0, std::pair{platform::Position{0, 0}, platform::Size{0, 0}});
  const Monitor hidpi = screen(0, 0, 2560, 1600, 2.0);
  struct Row {
    const char* name;
    std::vector<Monitor> screens;
    std::optional<std::size_t> primary;
    std::optional<Rect> pill;
    double height;
    std::optional<Plan> expected;
  };
  // The card sits 28 units from the pill and is centred on it. For the first row, x is 619 + 21 -
  // 180 = 460 and y is 78 + 40 + 28 = 146. Above would need y = 78 - 28 - 88 = -38, which is off
  // the screen. Without a pill the card keeps 16 units from the bottom right corner: 1280 - 360 -
  // 16 = 904. At scale 2 the gap, the width and the height double, and the 320 limit becomes 640
  // pixels.
  const Row rows[] = {
      {"pill near the top: below, centred", {wide}, 0, Rect{619, 78, 42, 40}, 88,
       Plan{Side::below, 460, 146, 360, 88, 1.0, 0, 1}},
      {"pill low: above", {wide}, 0, Rect{619, 678, 42, 40}, 88, Plan{Side::above, 460, 562, 360, 88, 1.0, 0, 1}},
      {"no room above or below: right", {strip}, 0, Rect{100, 80, 40, 40}, 88,
       Plan{Side::right, 168, 56, 360, 88, 1.0, 0, 1}},
      {"pill at the right edge: left", {strip}, 0, Rect{1200, 80, 40, 40}, 88,
       Plan{Side::left, 812, 56, 360, 88, 1.0, 0, 1}},
      {"no room anywhere: above wins the tie, clamped to the top-left", {tiny}, 0, Rect{80, 10, 40, 40}, 88,
       Plan{Side::above, 0, 0, 360, 88, 1.0, 0, 1}},
      {"a zero work area: the whole screen", {no_work_area}, 0, Rect{619, 78, 42, 40}, 88,
       Plan{Side::below, 460, 146, 360, 88, 1.0, 0, 1}},
      {"the screen nearest the pill", {wide, second}, 0, Rect{1500, 78, 42, 40}, 88,
       Plan{Side::below, 1341, 146, 360, 88, 1.0, 1, 2}},
      {"no pill: the primary screen's corner", {wide, second}, 1, std::nullopt, 88,
       Plan{Side::corner, 2824, 936, 360, 88, 1.0, 1, 2}},
      {"no pill, no primary: the first screen", {wide, second}, std::nullopt, std::nullopt, 88,
       Plan{Side::corner, 904, 696, 360, 88, 1.0, 0, 2}},
      {"scale 2 doubles every length", {hidpi}, 0, Rect{1238, 156, 84, 80}, 88,
       Plan{Side::below, 920, 292, 720, 176, 2.0, 0, 1}},
      {"a tall report is cut to 320", {hidpi}, 0, Rect{1238, 156, 84, 80}, 500,
       Plan{Side::below, 920, 292, 720, 640, 2.0, 0, 1}},
      {"a height that is not a number counts as 88", {wide}, 0, Rect{619, 78, 42, 40},
       std::numeric_limits<double>::quiet_NaN(), Plan{Side::below, 460, 146, 360, 88, 1.0, 0, 1}},
      {"no screen", {}, std::nullopt, Rect{619, 78, 42, 40}, 88, std::nullopt},
      {"a screen without any area", {screen(0, 0, 0, 0)}, 0, Rect{0, 0, 42, 40}, 88, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<Plan> got = plan(r.screens, r.primary, r.pill, r.height);
    ASSERT_EQ(got.has_value(), r.expected.has_value());
    // Both sides are known to agree here, so an empty plan was expected and there are no fields to
    // compare.
    if (!got) continue;
    EXPECT_EQ(got->side, r.expected->side);
    EXPECT_EQ(std::pair(got->x, got->y), std::pair(r.expected->x, r.expected->y));
    EXPECT_EQ(std::pair(got->width, got->height), std::pair(r.expected->width, r.expected->height));
    EXPECT_EQ(got->scale, r.expected->scale);
    EXPECT_EQ(std::pair(got->screen, got->screens), std::pair(r.expected->screen, r.expected->screens));
  }
}

TEST(FailwinPlan, the_pill_is_the_reported_box_when_it_lies_on_the_window_else_the_resting_capsule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    platform::Position window;
    platform::Size size;
    double scale;
    std::optional<LogicalBox> box;
    Rect expected;
  };
  // Without a usable report the pill is a 42 by 40 capsule, centred across the window and 78 below
  // its top: 100 + (620 - 42) / 2 = 389 and 50 + 78 = 128. A box holds its four edges, not a size,
  // and rounds outward: at scale 2 the edges 20.4, 40, 220 and 120.2 become 20, 40, 220 and 121,
  // so 200 by 81. If the window is too small for the capsule, the whole window serves as the pill.
  const Row rows[] = {
      {"no report: the capsule", {100, 50}, {620, 252}, 1.0, std::nullopt, {389, 128, 42, 40}},
      {"a report, scaled outward", {0, 0}, {1240, 504}, 2.0, LogicalBox{10.2, 20, 110, 60.1}, {20, 40, 200, 81}},
      {"a report off the window", {0, 0}, {620, 252}, 1.0, LogicalBox{700, 0, 800, 10}, {289, 78, 42, 40}},
      {"a report that is not finite", {0, 0}, {620, 252}, 1.0, LogicalBox{nan, 0, 10, 10}, {289, 78, 42, 40}},
      {"a window smaller than the capsule's place", {5, 5}, {100, 50}, 1.0, std::nullopt, {5, 5, 100, 50}},
      {"a scale that is not positive counts as 1", {0, 0}, {620, 252}, -2.0, std::nullopt, {289, 78, 42, 40}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(pill_rect(r.window, r.size, r.scale, r.box), r.expected);
  }
}

TEST(FailwinPlan, heights_are_clamped_to_88_through_320) {
  const double inf = std::numeric_limits<double>::infinity();
  // Positive infinity gives 88 and not 320: a height that is not finite is no measurement at all,
  // so it falls back to the smallest card instead of being clamped from above.
  for (auto [given, kept] : std::vector<std::pair<double, double>>{
           {500, 320}, {320, 320}, {120.5, 120.5}, {88, 88}, {0, 88}, {-3, 88}, {inf, 88}, {-inf, 88}}) {
    EXPECT_EQ(clamp_height(given), kept) << given;
  }
}

// A registry with what the recovery window reads, a fake shell with the two
// windows, and one screen.
class RecoveryWindow : public ::testing::Test {
 protected:
  RecoveryWindow() {
    // Another test's program may have left its tray behind.
    tray::set_menu_refresher({});
    state.manage<notice::PendingNotice>();
    state.manage<history::History>();
    state.manage<Presented>();
    state.manage<ReportedCardHeight>();
    state.manage<MeasuredCard>();
    state.manage<Shown>();
    state.manage<state::StateHolder>();
    state.manage<StartGate>();
    state.manage<passthrough::PillHitRegion>();
    state.manage<pill::PillController>();
    // The handle refers to the fake app, which is itself built on this registry, so it can be
    // added only after both exist.
    state.manage_late<AppHandle>(app);
    app.monitors = {screen(0, 0, 1280, 800)};
    app.primary = app.monitors[0];
    // Puts the resting pill at 330 + 289 = 619 across and 78 down, the same place as in the first
    // plan above. That is why a raised card of height 88 is expected at 460, 146.
    overlay.position = {330, 0};
    overlay.size = {620, 252};
    card.size = {360, 88};
  }

  void row(const std::string& id) {
    state.state<history::History>().with([&](history::HistoryRing& ring) {
      history::HistoryEntry entry;
      entry.id = id;
      entry.text = "words of " + id;
      ring.rows.push_back(entry);
    });
  }
  // Adds the history row before the notice that points to it, because a notice whose row is
  // missing is taken down when the page asks for the card.
  void raise_notice(const std::string& id) {
    row(id);
    state.state<notice::PendingNotice>().set(std::make_shared<const notice::DeliveryNotice>(
        notice::DeliveryNotice{"sentence", "Not typed — there was no text box to type into",
                               "Click in a text box before you start.", false, id}));
  }
  void set_state(AppState s) { state.state<state::StateHolder>().set(s); }
  // The decision's window work is posted to the app, so run_posted has to follow before a test can
  // look at the outcome.
  void reconsider() {
    reconcile_failure_window(app, false);
    app.run_posted();
  }
  // The page's report of the height a card's words need.
  void page_reports(const std::string& row, double height = 88) { resize_failure_window(context, height, row); }
  // Keeps the events addressed to the card's window and drops those for other windows, so a count
  // here is a count of cards sent to the page.
  std::vector<std::string> card_events() {
    std::vector<std::string> out;
    for (const std::string& e : app.events)
      if (e.starts_with("failure|")) out.push_back(e);
    return out;
  }

  // The order of these members matters: the app is built from the registry, the two window
  // references come from the app, and the context takes the registry and the runtime.
  StateRegistry state;
  zidivar_test::FakeApp app{state};
  zidivar_test::FakeWindow& overlay = app.add_window("overlay");
  zidivar_test::FakeWindow& card = app.add_window("failure");
  Runtime runtime;
  CommandContext context{state, runtime, "failure"};
};

TEST_F(RecoveryWindow, a_notice_raises_the_card_once_beside_the_pill_and_a_dismissed_card_stays_down) {
  raise_notice("r1");
  // Raising places the window and sends the page its card, but the window stays off screen until
  // the page reports a height for this row, which the next line does.
  reconsider();
  page_reports("r1");
  EXPECT_TRUE(card.visible);
  EXPECT_TRUE(card.focused);
  EXPECT_EQ(card.position, (platform::Position{460, 146}));
  EXPECT_EQ(card.size, (platform::Size{360, 88}));
  EXPECT_THAT(card_events(),
              ElementsAre("failure|zidivar://failure-card|{\"headline\":\"Not typed — there was no text box to type "
                          "into\",\"detail\":\"Click in a text box before you start.\",\"fault\":false,\"row\":\"r1\"}"));
  // The presented id is what keeps the card down after a dismissal: the notice itself stays
  // pending, and the matching id stops the next decision from raising it again.
  EXPECT_EQ(state.state<Presented>().get(), "r1");

  dismiss_failure_window(context);
  app.run_posted();
  EXPECT_FALSE(card.visible);
  reconsider();
  EXPECT_FALSE(card.visible) << "a dismissed card came back for the same notice";
  EXPECT_NE(state.state<notice::PendingNotice>().get(), nullptr) << "dismissing took the notice down";

  raise_notice("r2");
  reconsider();
  page_reports("r2");
  EXPECT_TRUE(card.visible) << "a new failure raised no card";
  // One event for r1 and one for r2: the repeated decision after the dismissal sent nothing.
  EXPECT_EQ(card_events().size(), 2u);
}

TEST_F(RecoveryWindow, a_dictation_hides_the_card_and_its_end_does_not_bring_the_old_one_back) {
  raise_notice("r1");
  // A notice that arrives while the machine is busy is not marked as presented, so it still gets
  // its card once the machine is idle.
  set_state(AppState::listening);
  reconsider();
  EXPECT_FALSE(card.visible) << "the card showed while the machine was busy";
  set_state(AppState::idle);
  reconsider();
  page_reports("r1");
  ASSERT_TRUE(card.visible);

  // This time the card has been shown, so r1 is the presented id. Hiding it for a dictation does
  // not reset that, and the return to idle finds nothing new to raise.
  set_state(AppState::listening);
  reconcile_failure_window(app, true);
  app.run_posted();
  EXPECT_FALSE(card.visible);
  set_state(AppState::idle);
  reconsider();
  EXPECT_FALSE(card.visible);
}

TEST_F(RecoveryWindow, clearing_the_notice_or_losing_its_row_hides_the_card) {
  raise_notice("r1");
  reconsider();
  page_reports("r1");
  ASSERT_TRUE(card.visible);
  notice::clear_notice_for_row(app, "another row");
  app.run_posted();
  EXPECT_TRUE(card.visible) << "a clear for another row took the card down";
  notice::clear_notice_for_row(app, "r1");
  app.run_posted();
  EXPECT_FALSE(card.visible);

  raise_notice("r2");
  reconsider();
  page_reports("r2");
  ASSERT_TRUE(card.visible);
  // Empties the history under a visible card. Asking for the card then finds no row, answers null,
  // drops the notice and posts the hide, so the card cannot stay up with words that no longer
  // exist.
  state.state<history::History>().with([](history::HistoryRing& ring) { ring.rows.clear(); });
  EXPECT_TRUE(get_failure_card(context).is_null());
  app.run_posted();
  EXPECT_FALSE(card.visible);
  EXPECT_EQ(state.state<notice::PendingNotice>().get(), nullptr);
}

TEST_F(RecoveryWindow, refused_window_steps_leave_the_card_as_far_as_it_got) {
  raise_notice("r1");
  // A refused position ends the raise before the page is sent anything. The id is recorded as
  // presented all the same, so the same notice does not try again at each decision.
  card.failing = {"set_position"};
  reconsider();
  EXPECT_FALSE(card.visible) << "a card that could not be placed was shown";
  EXPECT_TRUE(card_events().empty());
  EXPECT_EQ(state.state<Presented>().get(), "r1") << "a failed raise is tried again for the same notice";

  raise_notice("r2");
  // Replaces the earlier list, so placing works again and focus alone is refused. Focus is not
  // needed for the card to be read, so it still shows.
  card.failing = {"set_focus"};
  reconsider();
  page_reports("r2");
  EXPECT_TRUE(card.visible) << "a refused focus kept the card off screen";
  // When the hide itself is refused the window really is still on screen, and nothing may pretend
  // otherwise.
  card.failing = {"hide"};
  set_state(AppState::listening);
  reconcile_failure_window(app, true);
  app.run_posted();
  EXPECT_TRUE(card.visible);
}

TEST_F(RecoveryWindow, the_page_height_sizes_the_window_and_a_non_finite_one_is_not_kept) {
  // The report of 500 is clamped before it is stored, so the stored height and the window both
  // become 320.
  resize_failure_window(context, 500, std::nullopt);
  EXPECT_EQ(state.state<ReportedCardHeight>().get(), 320);
  EXPECT_EQ(card.size, (platform::Size{360, 320}));
  // The window takes the fallback of 88 for now, but the stored height stays at the last real
  // measurement, which a later raise will use.
  resize_failure_window(context, std::numeric_limits<double>::quiet_NaN(), std::nullopt);
  EXPECT_EQ(state.state<ReportedCardHeight>().get(), 320) << "a height that is not a number replaced the stored one";
  EXPECT_EQ(card.size, (platform::Size{360, 88}));
  // This report names no row, so it cannot count as a measurement of r1's words, yet its height is
  // still the one the raise gives the window.
  resize_failure_window(context, 140, std::nullopt);
  raise_notice("r1");
  reconsider();
  EXPECT_EQ(card.size, (platform::Size{360, 140})) << "the raise ignored the reported height";
}

TEST_F(RecoveryWindow, a_window_at_another_scale_is_moved_and_sized_twice) {
  // The window is at scale 2 and the screen at scale 1. A window may be rescaled when it crosses
  // to a screen of another scale, which can upset a size or place given before the move, so both
  // steps are done again. At equal scales one pass is enough, with the size set first.
  card.scale = 2.0;
  card.calls.clear();
  ASSERT_TRUE(place_failure_window(app, 88));
  EXPECT_THAT(card.calls, ElementsAre("set_position", "set_size", "set_position", "set_size"));
  card.scale = 1.0;
  card.calls.clear();
  ASSERT_TRUE(place_failure_window(app, 88));
  EXPECT_THAT(card.calls, ElementsAre("set_size", "set_position"));
}

TEST_F(RecoveryWindow, the_card_follows_the_pill_only_while_it_shows) {
  raise_notice("r1");
  reconsider();
  page_reports("r1");
  ASSERT_TRUE(card.visible);
  // Moves the pill down to 548 + 78 = 626. A card of 120 below it would end at 626 + 40 + 28 + 120
  // = 814, past the screen's 800, so it goes above, at 626 - 28 - 120 = 478.
  overlay.position = {330, 548};
  // Differs from the reported 88 on purpose: following the pill must keep the height the window
  // has now, not go back to the report.
  card.size = {360, 120};
  move_failure_window_with_pill(app);
  EXPECT_EQ(card.position, (platform::Position{460, 478})) << "the card did not go above the moved pill";
  EXPECT_EQ(card.size, (platform::Size{360, 120})) << "the move changed the card's height";
  dismiss_failure_window(context);
  app.run_posted();
  // Clearing the record after the dismissal means that a later entry can come only from the move.
  card.calls.clear();
  move_failure_window_with_pill(app);
  EXPECT_TRUE(card.calls.empty()) << "a hidden card was moved";
}


// The window is first mapped at the height its words need: a raised card
// waits off screen for its page's report of that card, not an earlier one.
TEST_F(RecoveryWindow, a_raised_card_is_shown_only_once_its_page_has_measured_its_words) {
  page_reports("earlier", 100);
  raise_notice("r1");
  reconsider();
  EXPECT_FALSE(card.visible) << "the card showed before its words were measured";
  // The page gets the card while the window is still hidden, since it needs the words in order to
  // measure them.
  EXPECT_EQ(card_events().size(), 1u) << "the page was not sent the card to measure";
  page_reports("earlier", 100);
  EXPECT_FALSE(card.visible) << "a report of another card's words showed this one";
  // Drops the calls made by the raise, so the set_size found below belongs to this report and not
  // to the first placing.
  card.calls.clear();
  page_reports("r1", 105);
  EXPECT_TRUE(card.visible);
  EXPECT_EQ(card.size, (platform::Size{360, 105}));
  EXPECT_THAT(card.calls, testing::IsSupersetOf({"set_size", "show"}));
  const auto sized = std::find(card.calls.begin(), card.calls.end(), "set_size");
  const auto shown = std::find(card.calls.begin(), card.calls.end(), "show");
  // If set_size were missing, find would return the end of the list and this comparison would fail
  // too.
  EXPECT_LT(sized, shown) << "the window was mapped before it took its height";
}

TEST_F(RecoveryWindow, a_card_whose_words_the_page_measured_at_load_shows_at_once) {
  raise_notice("r1");
  // The page asks for the pending card when it loads, and measures it.
  page_reports("r1", 120);
  // The measurement for r1 is already in when the raise happens, so the raise does not wait and no
  // second report is needed.
  reconsider();
  EXPECT_TRUE(card.visible);
  EXPECT_EQ(card.size, (platform::Size{360, 120}));
}

TEST_F(RecoveryWindow, a_dictation_puts_away_a_card_still_waiting_for_its_height) {
  raise_notice("r1");
  reconsider();
  set_state(AppState::listening);
  reconsider();
  // The report names the right row, but the dictation has already ended the wait for it, so a late
  // measurement must not bring the card up.
  page_reports("r1", 105);
  EXPECT_FALSE(card.visible) << "a report during a dictation showed the card";
}

TEST_F(RecoveryWindow, a_page_that_never_reports_does_not_keep_the_card_off_screen) {
  raise_notice("r1");
  reconsider();
  EXPECT_FALSE(card.visible);
  EXPECT_TRUE(zidivar_test::wait_until([&] {
    // The fallback comes some time later and through the app's posted work, so that work has to be
    // run on each poll; waiting alone would not show the card.
    app.run_posted();
    return card.visible;
  }));
  // With no report to go by, the card appears at the smallest height, 88.
  EXPECT_EQ(card.size, (platform::Size{360, 88}));
}

}  // namespace
}  // namespace zidivar_lib::failwin
