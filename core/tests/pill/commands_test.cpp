// The pill's commands as the page and the settings call them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/state.h"
#include "lib/app_handle.h"
#include "app/startup.h"
#include "lib/threads.h"
#include "machine/machine_fixture.h"
#include "passthrough/commands.h"
#include "pill/commands.h"
#include "pill/update.h"
#include "settings/persist_seam.h"
#include "settings/state.h"

namespace zidivar_lib::pill {
namespace {

// Runs the commands against the real start-up state, with the screens, the timers and the saving
// under the test's control. Two monitors stand side by side with different scales, because places
// on them are worked out per monitor.
class PillCommands : public ::testing::Test {
 protected:
  PillCommands() : app(state) {
    mark_main_thread();
    register_startup_state(state, zidivar_test::machine_test_feed());
    state.manage<AppHandle>(app);
    zidivar_test::hold_pill_timers(state);
    // Counts saves instead of writing settings, so a test can also show that a refused command
    // saved nothing.
    settings::set_settings_saver([this](StateRegistry&) {
      ++saves;
      return settings::SaveOutcome::saved;
    });
    app.primary = platform::Monitor{.position = {0, 0}, .size = {1280, 800}, .scale = 1.0};
    app.monitors = {*app.primary, platform::Monitor{.position = {1280, 0}, .size = {2560, 1600}, .scale = 2.0}};
  }
  // The saver holds a pointer to this fixture, so it must be gone before the fixture is.
  ~PillCommands() override { settings::set_settings_saver({}); }
  // Returns a copy, so an earlier model stays as it was after the next command.
  PillModel model() { return state.state<PillController>().with([](const PillModel& m) { return m; }); }
  std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> saved() {
    auto& p = state.state<settings::PillPosition>();
    return {p.x.get(), p.y.get()};
  }

  StateRegistry state;
  zidivar_test::FakeApp app;
  // Has to be declared after app, whose add_window supplies the reference.
  zidivar_test::FakeWindow& overlay = app.add_window("overlay");
  Runtime runtime;
  CommandContext context{state, runtime, "overlay"};
  int saves = 0;
};

TEST_F(PillCommands, SettingsCommandsChangeThePillSaveAndAnswerTheNewSnapshot) {
  const Json pinned = set_pill_pinned(context, true);
  EXPECT_EQ(pinned["presence"], "pinned");
  // The page sends a revision back when it presses the slot, so the answer must carry the current
  // one.
  EXPECT_EQ(pinned["revision"], model().revision);
  EXPECT_EQ(set_show_shortcut_on_pill(context, false)["keycaps"], "hidden");
  // Emptying the slot is done with nullopt. The empty string below is not a way to do it and is
  // refused as an unknown action.
  const auto emptied = set_pill_slot(context, std::nullopt);
  ASSERT_TRUE(emptied);
  EXPECT_TRUE((*emptied)["face"]["slot"].is_null());
  EXPECT_EQ(saves, 3);

  for (const char* unknown : {"open-notes", "Open-Zemopad", ""}) {
    const auto refused = set_pill_slot(context, std::string(unknown));
    ASSERT_FALSE(refused) << unknown;
    EXPECT_EQ(refused.error(), not_a_slot_action);
  }
  EXPECT_FALSE(model().slot) << "a refused action changes nothing";
  EXPECT_EQ(saves, 3);
}

TEST_F(PillCommands, TheSlotActsOnlyForTheRevisionThePageShowed) {
  auto& notes = app.add_window("notes");
  const std::uint64_t now = model().revision;
  // A revision other than the current one means the page showed some other pill, so the press is
  // turned down before the action runs.
  EXPECT_EQ(activate_pill_slot(context, now + 1).dump(), R"({"result":"declined","decline":"stale-pill"})");
  EXPECT_EQ(activate_pill_slot(context, now).dump(), R"({"result":"performed"})");
  EXPECT_TRUE(notes.visible);
  EXPECT_TRUE(notes.focused);

  pill_update(app, SessionOpened{1});
  // The revision is fresh here, so the refusal is not about staleness: with a session open the
  // slot has nothing to act on.
  EXPECT_EQ(activate_pill_slot(context, model().revision).dump(), R"({"result":"declined","decline":"empty"})");
}

// The headroom is 60 pixels times the monitor's scale. At (100, 200) that gives 200 + 60 = 260; x
// = 1400 lies on the second monitor, at scale 2, and gives 200 + 120 = 320. A place on no monitor,
// such as x = -5000, gets 60 as well.
TEST_F(PillCommands, AReportedPlaceIsSavedWithoutTheCaptionHeadroomOfItsMonitor) {
  set_pill_position(context, 100, 200);
  EXPECT_EQ(saved(), std::pair(std::optional(100), std::optional(260)));
  set_pill_position(context, 1400, 200);
  EXPECT_EQ(saved(), std::pair(std::optional(1400), std::optional(320)));
  set_pill_position(context, -5000, 200);
  EXPECT_EQ(saved(), std::pair(std::optional(-5000), std::optional(260)));
  EXPECT_EQ(saves, 3);

  reset_pill_position(context);
  EXPECT_EQ(saved(), std::pair(std::optional<std::int32_t>(), std::optional<std::int32_t>()));
  // The window is placed so that the pill inside it, 289 across and 78 down, lands in the middle
  // at the top: 619 - 289 = 330 and 60 - 78 = -18. A negative window position is therefore
  // expected.
  EXPECT_EQ(overlay.position, (platform::Position{(1280 - 42) / 2 - 289, 60 - 78}));
  EXPECT_TRUE(model().peek) << "an unpinned pill is summoned where it went";
}

TEST_F(PillCommands, ReleasingADragBringsAPillDroppedOffEveryScreenBack) {
  passthrough::set_pill_interacting(context, true);
  EXPECT_TRUE(state.state<audio::PillInteraction>().load());
  // Moved while the drag is still on, as the user would; the rescue happens on release.
  overlay.position = {-3000, 100};
  passthrough::set_pill_interacting(context, false);
  EXPECT_FALSE(state.state<audio::PillInteraction>().load());
  // At -289 the pill's left edge, 289 into the window, sits at 0 on the primary screen. The height
  // was fine and stays at 100.
  EXPECT_EQ(overlay.position, (platform::Position{-289, 100}));

  // Drops the calls of the rescue, so any call seen below belongs to the second release.
  overlay.calls.clear();
  passthrough::set_pill_interacting(context, false);
  EXPECT_TRUE(overlay.calls.empty()) << "a pill on a screen stays where it is";
}

TEST(PillGestures, OnlyTheTwoKindsInTheirOwnSpellingAreKept) {
  focus_diag::PillGesture gesture;
  // None of these spellings is corrected or guessed at; the stored gesture simply stays unset.
  for (const char* other : {"Button", "BODY", "tap", ""}) focus_diag::note_pill_gesture(gesture, other);
  EXPECT_FALSE(gesture.get());
  focus_diag::note_pill_gesture(gesture, "body");
  ASSERT_TRUE(gesture.get());
  EXPECT_EQ(gesture.get()->kind, focus_diag::GestureKind::body);
}

}  // namespace
}  // namespace zidivar_lib::pill
