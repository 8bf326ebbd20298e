// The foreground layer against a real X server: openbox saying which window
// is active, real xterm and GTK windows in other processes, and a bare server
// with no window manager, where the keyboard follows the pointer.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/foreground.h"
#include "platform/x_session.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using zidivar_lib::platform::WindowInFront;

class ForegroundOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(x_.window_manager_ready()) << "openbox did not start";
  }
  // The window of that title, once it is mapped, made the active one.
  std::uint64_t activate(const std::string& title) {
    const std::uint64_t window = x_.window_of(title);
    if (window != 0) x_.run({"xdotool", "windowactivate", "--sync", std::to_string(window)}, 10s);
    return window;
  }
  // What the layer reads once the window manager has made `window` active;
  // the activation is asked again now and then, as a loaded window manager
  // can drop one that came while the window was still being mapped.
  std::optional<WindowInFront> front_once(std::uint64_t window) {
    const auto end = std::chrono::steady_clock::now() + scaled(generous());
    for (int i = 1; std::chrono::steady_clock::now() < end; ++i) {
      auto read = layer_->in_front();
      if (read && *read && (*read)->window == window) return **read;
      std::this_thread::sleep_for(50ms);
      if (i % 40 == 0) x_.run({"xdotool", "windowactivate", "--sync", std::to_string(window)}, 10s);
    }
    return std::nullopt;
  }

  XSession x_{/*window_manager=*/true};
  std::shared_ptr<zidivar_lib::platform::Foreground> layer_ = zidivar_lib::platform::make_x11_foreground(x_.display());
};

TEST_F(ForegroundOnX, TheActiveWindowNamesItsProgramProcessAndFrame) {
  ASSERT_TRUE(x_.ok());
  Process xterm = x_.start({"xterm", "-title", "a terminal"});
  Process entry =
      x_.start({ZIDIVAR_GTK_ENTRY, "--title", "an entry", "--out", "/dev/null"}, {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}});

  const std::uint64_t terminal = activate("a terminal");
  ASSERT_NE(terminal, 0u);
  const auto in_terminal = front_once(terminal);
  ASSERT_TRUE(in_terminal) << "openbox never made the terminal active";
  EXPECT_EQ(in_terminal->program, "xterm");
  EXPECT_EQ(in_terminal->window_class, "XTerm");
  EXPECT_EQ(in_terminal->process, static_cast<std::uint32_t>(xterm.pid()));
  EXPECT_NE(in_terminal->frame, terminal) << "openbox frames its windows";
  EXPECT_EQ(in_terminal->role, WindowInFront::Role::application);

  const std::uint64_t gtk = activate("an entry");
  ASSERT_NE(gtk, 0u);
  const auto in_entry = front_once(gtk);
  ASSERT_TRUE(in_entry) << "the focus did not follow to the entry";
  EXPECT_EQ(in_entry->program, "gtk_entry");
  EXPECT_EQ(in_entry->process, static_cast<std::uint32_t>(entry.pid()));
  EXPECT_NE(in_entry->frame, in_terminal->frame);
}

// With no window open the window manager parks the keyboard on its own
// window: no application has it, and keys would go nowhere.
TEST_F(ForegroundOnX, WithNoWindowOpenNothingHasTheKeyboard) {
  const auto read = layer_->in_front();
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->has_value()) << "window " << (*read)->window << " was taken for the one in front";
}

TEST_F(ForegroundOnX, APanelInFrontIsNoApplication) {
  ASSERT_TRUE(x_.ok());
  Process xterm = x_.start({"xterm", "-title", "a panel"});
  const std::uint64_t window = activate("a panel");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(front_once(window));
  ASSERT_EQ(x_.run({"xprop", "-id", std::to_string(window), "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
                    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK"}),
            0);
  EXPECT_TRUE(wait_until([&] {
    auto read = layer_->in_front();
    return read && *read && (*read)->role == WindowInFront::Role::panel;
  }));
}

TEST(ForegroundWithoutWindowManager, WithNoActiveWindowTheKeyboardFollowsThePointerAndNoServerCannotTell) {
  XSession bare(/*window_manager=*/false);
  ASSERT_TRUE(bare.ok());
  auto layer = zidivar_lib::platform::make_x11_foreground(bare.display());
  EXPECT_TRUE(layer->can_tell());
  Process xterm = bare.start({"xterm", "-title", "unmanaged", "-geometry", "40x10+0+0"});
  const std::uint64_t window = bare.window_of("unmanaged");
  ASSERT_NE(window, 0u);
  // The focus follows the pointer, which rests on the bare desktop: keys go nowhere.
  ASSERT_EQ(bare.run({"xdotool", "mousemove", "1000", "700"}), 0);
  const auto over_desktop = layer->in_front();
  ASSERT_TRUE(over_desktop.has_value()) << over_desktop.error();
  EXPECT_FALSE(over_desktop->has_value()) << "nothing has the keyboard";
  // Over the terminal, its keys go to it.
  ASSERT_EQ(bare.run({"xdotool", "mousemove", "20", "20"}), 0);
  const auto over_terminal = layer->in_front();
  ASSERT_TRUE(over_terminal.has_value() && over_terminal->has_value());
  EXPECT_EQ((*over_terminal)->window, window);
  EXPECT_EQ((*over_terminal)->program, "xterm");

  auto nowhere = zidivar_lib::platform::make_x11_foreground(":987");
  EXPECT_FALSE(nowhere->can_tell());
  const auto read = nowhere->in_front();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "no X display to ask which window is in front");
}

}  // namespace
}  // namespace zidivar_test
