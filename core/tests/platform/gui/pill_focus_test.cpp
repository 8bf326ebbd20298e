// The pill under a real window manager: clicking and dragging it never takes
// the keyboard away from the application the user is dictating into.
#include "platform/gui/shell_fixture.h"
#include "platform/foreground.h"
#include "platform/x_session.h"
#include "session_open/foreground.h"

// Last: Xlib's None and Bool macros would break gtest's templates.
#include "platform/gui/window_manager.h"

namespace zidivar_test {
namespace {

class PillFocusTest : public ShellFixture {
 protected:
  void SetUp() override {
    // GTK opens one display per process; this test needs its own, with openbox.
    if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "run on its own: GTK already holds another display";
    x_ = std::make_unique<XSession>(/*window_manager=*/true);
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    other_ = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(other_, nullptr);
    ASSERT_TRUE(pump_until([&] { return window_manager_running(); })) << "openbox did not start";
    ShellFixture::SetUp();
  }
  void TearDown() override {
    ShellFixture::TearDown();
    if (other_ != nullptr) XCloseDisplay(other_);
    x_.reset();
  }

  bool window_manager_running() {
    const Atom check = XInternAtom(other_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(other_, DefaultRootWindow(other_), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &items, &after, &data) == Success &&
                       items == 1;
    if (data != nullptr) XFree(data);
    return found;
  }

  ::Window focused() {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(other_, &focus, &revert);
    return focus;
  }

  // Runs xdotool on the test display while the shell keeps handling events.
  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process tool(argv, environment_with({{"DISPLAY", x_->display()}}));
    ASSERT_TRUE(pump_until([&] { return tool.poll().has_value(); })) << "xdotool did not finish";
    EXPECT_EQ(tool.poll(), 0);
  }

  std::unique_ptr<XSession> x_;
  Display* other_ = nullptr;
};

TEST_F(PillFocusTest, clicking_or_dragging_the_pill_leaves_the_keyboard_with_the_application_that_had_it) {
  start_shell();
  ASSERT_TRUE(app().window("main")->hide());
  auto* pill = app().find("overlay");
  ASSERT_TRUE(pill->set_position({100, 100}));
  ASSERT_TRUE(pill->show());
  js("overlay", R"(
    window.__clicked = 0;
    document.getElementById('button').addEventListener('click', () => { window.__clicked += 1; });
    return null;)");

  // The application being dictated into: another X client with the focus.
  const ::Window editor = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 700, 300, 400, 300, 0, 0, 0xffffff);
  XStoreName(other_, editor, "editor");
  XMapWindow(other_, editor);
  XFlush(other_);
  ASSERT_TRUE(pump_until([&] { return focused() == editor; })) << "openbox gave the new window no focus";
  // The pill on the screen where the window manager left it.
  const auto pill_id = app().window("overlay")->native_id();
  ASSERT_TRUE(pill_id);
  ASSERT_TRUE(pump_until([&] { return viewable(other_, *pill_id); })) << "the pill never came on the screen";
  ASSERT_TRUE(window_manager_caught_up(other_)) << "openbox did not answer";
  const auto origin = pump_settled([&] { return pill->inner_position().value(); });

  xdotool({"mousemove", "--sync", std::to_string(origin.x + 100), std::to_string(origin.y + 70), "click", "1"});
  ASSERT_TRUE(pump_until([&] { return js("overlay", "return window.__clicked;") == 1; })) << "the click missed the pill";
  ASSERT_TRUE(window_manager_caught_up(other_)) << "openbox did not answer";
  EXPECT_EQ(focused(), editor) << "the click moved the keyboard focus to the pill";

  // Pressing on the drag region moves the window with the pointer. The
  // window manager follows the pointer from the moment the drag has begun,
  // not a motion before it, so the pointer moves on until the pill does.
  xdotool({"mousemove", "--sync", std::to_string(origin.x + 300), std::to_string(origin.y + 20), "mousedown", "1"});
  const auto moved = [&] { return pill->inner_position().value().x > origin.x + 100; };
  int step = 0;
  ASSERT_TRUE(pump_until([&] {
    const int nudge = 10 * (step++ % 2);
    xdotool({"mousemove", "--sync", std::to_string(origin.x + 450 + nudge), std::to_string(origin.y + 120 + nudge)});
    return pump_until(moved, std::chrono::seconds(1));
  })) << "the drag did not move the pill";
  xdotool({"mousemove", "--sync", std::to_string(origin.x + 460), std::to_string(origin.y + 130), "mouseup", "1"});
  ASSERT_TRUE(window_manager_caught_up(other_)) << "openbox did not answer";
  EXPECT_EQ(focused(), editor) << "dragging moved the keyboard focus to the pill";
}

TEST_F(PillFocusTest, the_windows_numbers_name_the_main_window_in_front_as_ours_and_another_client_as_not) {
  start_shell();
  auto main_id = app().window("main")->native_id();
  auto pill_id = app().window("overlay")->native_id();
  ASSERT_TRUE(main_id && pill_id);
  EXPECT_NE(*main_id, *pill_id);
  zidivar_lib::session_open::install_foreground(zidivar_lib::platform::make_x11_foreground(x_->display()));
  zidivar_lib::session_open::set_own_windows({.pill = *pill_id, .notes = std::nullopt, .main = *main_id});
  using Kind = zidivar_lib::session_open::AppIdentity::Kind;

  xdotool({"windowactivate", std::to_string(*main_id)});
  ASSERT_TRUE(pump_until([&] { return zidivar_lib::session_open::foreground_now().app.kind == Kind::our_window; }))
      << "the main window in front was not named as ours";
  EXPECT_EQ(zidivar_lib::session_open::foreground_now().app.window, *main_id);

  const ::Window editor = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 700, 300, 400, 300, 0, 0, 0xffffff);
  XMapWindow(other_, editor);
  XFlush(other_);
  xdotool({"windowactivate", "--sync", std::to_string(editor)});
  ASSERT_TRUE(pump_until([&] {
    const auto seen = zidivar_lib::session_open::foreground_now();
    return seen.window.top_level == editor && seen.app.kind != Kind::our_window && seen.app.kind != Kind::our_pill;
  })) << "another client in front was not told apart from ours";
  zidivar_lib::session_open::install_foreground(nullptr);
  zidivar_lib::session_open::set_own_windows({});
}

}  // namespace
}  // namespace zidivar_test
