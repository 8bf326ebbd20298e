/*
 * Feeds resize and close events to on_window_event through fake windows, then checks the
 * remembered window mode, the number of saves and whether the close was prevented. The handler
 * answers by changing the event it is given, and keeps the mode and the last seen shape in the
 * shared registry. A change of the main window's shape can update the mode and save it, while
 * other windows leave both alone. The last test covers show_main_window, which carries on after a
 * step that fails.
 */
#include "app/window_events.h"
#include "tray/main_window.h"

#include <gtest/gtest.h>

#include "app/startup.h"
#include "platform/fake_app.h"
#include "platform/log_capture.h"
#include "updater/service.h"

namespace zidivar_lib {
namespace {

using platform::WindowEvent;
using platform::WindowEventKind;
using settings::MainWindowMode;
using zidivar_test::FakeApp;
using zidivar_test::FakeWindow;
using zidivar_test::LogCapture;

class WindowEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.manage<settings::MainWindowModeState>();
    state.manage<settings::LastWindowShape>();
    LogCapture::active();
    // Drops lines logged by earlier tests, which could otherwise satisfy a contains check here.
    LogCapture::clear();
  }
  void start_with(MainWindowMode mode) { state.state<settings::MainWindowModeState>().set(mode); }
  // Returns the event after handling, since the handler reports its decision by writing to it.
  WindowEvent resize(FakeWindow& window) {
    WindowEvent event{.kind = WindowEventKind::resized};
    on_window_event(app, window, event, persist);
    return event;
  }
  WindowEvent close(FakeWindow& window) {
    WindowEvent event{.kind = WindowEventKind::close_requested};
    on_window_event(app, window, event, persist);
    return event;
  }
  MainWindowMode mode() { return state.state<settings::MainWindowModeState>().get(); }

  // Declaration order matters: app is built from state, and main refers to a window added to app.
  // SetUp runs after all of them, so the two settings objects join a registry that app already
  // refers to.
  StateRegistry state;
  FakeApp app{state};
  FakeWindow& main = app.add_window("main");
  int saves = 0;
  PersistSettings persist = [this](StateRegistry&) { ++saves; };
};

TEST_F(WindowEventsTest, the_main_windows_mode_follows_its_shape_as_the_user_changes_it) {
  struct Case {
    const char* name;
    MainWindowMode start;
    std::vector<bool> shapes;  // maximised after each readable resize
    bool close_maximized;
    MainWindowMode expected;
    int expected_saves;
  };
  // In the second row the first resize only sets the shape to compare with; the second differs, so
  // normal is saved once and the close adds nothing. The last row changes shape twice, to normal
  // and then to maximised, hence two saves.
  const std::vector<Case> cases = {
      {"auto, closed maximised without a change of shape", MainWindowMode::auto_, {true}, true, MainWindowMode::auto_, 0},
      {"auto, un-maximised, then closed", MainWindowMode::auto_, {true, false}, false, MainWindowMode::normal, 1},
      {"normal, maximised, then closed", MainWindowMode::normal, {false, true}, true, MainWindowMode::maximized, 1},
      {"two resizes of the same shape", MainWindowMode::normal, {false, false}, false, MainWindowMode::normal, 0},
      {"auto, un-maximised and maximised again", MainWindowMode::auto_, {true, false, true}, true,
       MainWindowMode::maximized, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one registry, so the shape left by the previous case must go. Case four ends
    // un-maximised and case five opens maximised, which would otherwise look like a change by the
    // user.
    state.state<settings::LastWindowShape>().set(std::nullopt);
    start_with(c.start);
    saves = 0;
    for (bool maximized : c.shapes) {
      main.maximized = maximized;
      resize(main);
    }
    main.maximized = c.close_maximized;
    // The previous case's close hid the window, so it is shown again for the check below to mean
    // something.
    main.visible = true;
    EXPECT_TRUE(close(main).prevent_close);
    EXPECT_FALSE(main.visible) << "a close request hides the main window";
    EXPECT_EQ(mode(), c.expected);
    EXPECT_EQ(saves, c.expected_saves);
  }
}

TEST_F(WindowEventsTest, a_remembered_mode_is_logged_by_its_label) {
  start_with(MainWindowMode::auto_);
  main.maximized = false;
  close(main);
  EXPECT_EQ(mode(), MainWindowMode::normal);
  if (LogCapture::active()) EXPECT_TRUE(LogCapture::contains("window mode: remembering Normal"));
}

TEST_F(WindowEventsTest, a_minimised_or_unreadable_main_window_records_nothing) {
  start_with(MainWindowMode::maximized);
  main.minimized = true;
  resize(main);
  EXPECT_TRUE(close(main).prevent_close);
  EXPECT_FALSE(main.visible);
  main.minimized = false;
  // Makes the fake refuse to tell its shape, the second way in which a resize or close has nothing
  // to record.
  main.failing = {"is_maximized"};
  resize(main);
  close(main);
  EXPECT_EQ(mode(), MainWindowMode::maximized);
  EXPECT_EQ(saves, 0);
  EXPECT_FALSE(state.state<settings::LastWindowShape>().get().has_value()) << "a minimised window leaves the shape";
}

TEST_F(WindowEventsTest, help_and_notes_hide_on_close_while_the_pill_and_recovery_window_close) {
  for (const std::string label : {"help", "notes", "overlay", "failure"}) {
    SCOPED_TRACE(label);
    FakeWindow& window = app.add_window(label);
    window.visible = true;
    // Only these two labels turn a close into a hide. For the others the handler neither prevents
    // the close nor touches visible.
    const bool hides = label == "help" || label == "notes";
    EXPECT_EQ(close(window).prevent_close, hides);
    EXPECT_EQ(window.visible, !hides);
  }
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(mode(), MainWindowMode::auto_);
}

TEST_F(WindowEventsTest, a_window_that_cannot_hide_still_keeps_its_close_prevented) {
  FakeWindow& help = app.add_window("help");
  help.visible = true;
  // Refusing to hide leaves the window on screen, yet the close must still be prevented, or the
  // window would be lost.
  help.failing = {"hide"};
  EXPECT_TRUE(close(help).prevent_close);
  EXPECT_TRUE(help.visible);
  if (LogCapture::active()) EXPECT_TRUE(LogCapture::contains("help window hide failed, staying on screen: hide refused"));
}

TEST_F(WindowEventsTest, showing_the_main_window_tries_every_step_even_after_a_failure) {
  main.minimized = true;
  main.failing = {"show"};
  tray::show_main_window(app);
  // The calls are recorded in order and include the refused show, so set_focus is seen to run
  // after the failure.
  EXPECT_EQ(main.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.focused);
  if (LogCapture::active()) EXPECT_TRUE(LogCapture::contains("show_main_window: show failed: show refused"));
}

}  // namespace
}  // namespace zidivar_lib
