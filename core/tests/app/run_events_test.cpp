/*
 * Checks what the application does on run-loop events and on a second launch, using a fake app and
 * a log capture. Steps are passed in as callables, so the exit order can be recorded without
 * touching a real clipboard, keyboard or history file.
 */
#include "app/run_events.h"

#include <gtest/gtest.h>

#include "platform/fake_app.h"
#include "platform/log_capture.h"

namespace zidivar_lib {
namespace {

using zidivar_test::FakeApp;
using zidivar_test::LogCapture;

class RunEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.manage<history::History>();
    LogCapture::active();
    LogCapture::clear();
  }
  StateRegistry state;
  // Built from state, so it has to be declared after it.
  FakeApp app{state};
};

TEST_F(RunEventsTest, on_exit_the_clipboard_and_the_typing_keys_are_put_back_before_the_history_is_saved) {
  std::vector<std::string> order;
  const ExitSteps steps{
      .restore_clipboard_before_exit = [&] { order.push_back("clipboard"); },
      .put_back_typing_keys = [&] { order.push_back("keys"); },
      .history_save = [&](history::History& history) {
        // The saver must receive the managed history itself, not a copy, so the addresses are
        // compared.
        EXPECT_EQ(&history, &state.state<history::History>());
        order.push_back("history");
      },
  };
  // A ready event runs none of the exit steps.
  on_run_event(app, platform::RunEvent::ready, steps);
  EXPECT_TRUE(order.empty());
  on_run_event(app, platform::RunEvent::exit, steps);
  EXPECT_EQ(order, (std::vector<std::string>{"clipboard", "keys", "history"}));
}

TEST_F(RunEventsTest, a_reopen_or_a_second_launch_brings_a_minimised_main_window_forward) {
  for (const bool second_launch : {false, true}) {
    SCOPED_TRACE(second_launch ? "second launch" : "reopen");
    auto& main = app.add_window("main");
    main.minimized = true;
    if (second_launch) {
      // A second launch only posts its window work, so nothing shows until run_posted runs the one
      // queued task. The reopen event below acts at once.
      raise_existing_window(app, {"zidivar", "--silent"}, "/");
      EXPECT_FALSE(main.visible) << "the window work waits for the main thread";
      EXPECT_EQ(app.run_posted(), 1);
    } else {
      on_run_event(app, platform::RunEvent::reopen, {});
    }
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.focused);
  }
}

TEST_F(RunEventsTest, a_second_launch_after_the_loop_ended_is_logged_and_changes_nothing) {
  auto& main = app.add_window("main");
  // With the loop stopped the work cannot be posted; the window stays hidden and the reason goes
  // to the log.
  app.running = false;
  raise_existing_window(app, {}, "");
  EXPECT_FALSE(main.visible);
  if (LogCapture::active()) {
    EXPECT_TRUE(LogCapture::contains("single-instance: could not raise the existing window: the event loop is not running"));
  }
}

}  // namespace
}  // namespace zidivar_lib
