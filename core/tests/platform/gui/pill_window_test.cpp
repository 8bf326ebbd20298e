// The overlay window under a real window manager and compositor: it stays
// on top and out of the taskbar, and the hit-test keeper really changes its
// input shape as the pointer comes and goes, so a click beside the pill
// reaches the window below it.
#include <atomic>
#include <thread>

#include "audio/state.h"
#include "lib/app_handle.h"
#include "passthrough/keeper.h"
#include "passthrough/commands.h"
#include "pill/update.h"
#include "platform/gui/shell_fixture.h"
#include "platform/x_session.h"

// Last: Xlib's None and Bool macros would break gtest's templates.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "platform/gui/window_manager.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;

class PillWindowTest : public ShellFixture {
 protected:
  void SetUp() override {
    if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "run on its own: GTK already holds another display";
    x_ = std::make_unique<XSession>(/*window_manager=*/true);
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    other_ = XOpenDisplay(x_->display().c_str());
    ASSERT_NE(other_, nullptr);
    compositor_ = x_->start_compositor();
    ShellFixture::SetUp();
    handlers.setup = [setup = handlers.setup](platform::App& app) {
      app.state().manage_late<AppHandle>(app);
      return setup(app);
    };
  }
  void TearDown() override {
    stop_keeper();
    ShellFixture::TearDown();
    if (other_ != nullptr) XCloseDisplay(other_);
    compositor_.stop();
    x_.reset();
  }

  // The pill pinned, its page's receipt given: the controller shows the window.
  void show_pinned_pill() {
    // The pill's timers would outlive the test.
    app().state().state<pill::PillController>().spawn =
        [](std::string, std::function<void()>) -> std::expected<void, std::error_code> { return {}; };
    pill::pill_update(app(), pill::RendererSynced{"test-page"});
    pill::pill_update(app(), pill::PinnedSet{true});
    pill::pill_update(app(), pill::Rendered{"test-page", pill::current_pill_revision(app())});
    ASSERT_TRUE(pump_until([&] { return app().find("overlay")->is_visible().value_or(false); }));
    // On the screen, and the window manager done placing and marking it.
    ASSERT_TRUE(pump_until([&] { return viewable(other_, overlay_xid()); })) << "the pill never came on the screen";
    ASSERT_TRUE(window_manager_caught_up(other_)) << "openbox did not answer";
    pump_settled([&] { return app().find("overlay")->outer_position().value(); });
  }
  void start_keeper() {
    keeper_ = std::thread([this, world = passthrough::live_world(app())] {
      passthrough::KeeperState keeper;
      auto& region = app().state().state<passthrough::PillHitRegion>();
      auto& hover = app().state().state<passthrough::HoverWatch>();
      while (!stop_) {
        // The pause the keeper asks for between its looks is its own pace.
        const auto pause = passthrough::keeper_cycle(keeper, *world, region, hover);
        ++cycles_;
        std::this_thread::sleep_for(pause);
      }
      ended_ = true;
    });
  }
  void stop_keeper() {
    stop_ = true;
    // The keeper may be waiting for the main thread.
    if (keeper_.joinable()) {
      pump_until([&] { return ended_.load(); });
      keeper_.join();
    }
  }
  // Once the keeper has looked again from scratch: a cycle that began after
  // the call has ended, so what it decided saw the pointer as it is now.
  bool keeper_looked_again() {
    const int seen = cycles_.load();
    return pump_until([&] { return cycles_.load() >= seen + 2; });
  }

  ::Window overlay_xid() {
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(app().find("overlay")->gtk_window())));
  }
  // The overlay's input shape as X11 holds it: its rectangles.
  std::vector<XRectangle> input_shape() {
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(other_, overlay_xid(), ShapeInput, &count, &ordering);
    std::vector<XRectangle> out(rects, rects + count);
    if (rects != nullptr) XFree(rects);
    return out;
  }
  std::string xprop(const std::string& property) {
    return x_->output_of({"xprop", "-id", std::to_string(overlay_xid()), property}).value_or("");
  }
  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process tool(argv, environment_with({{"DISPLAY", x_->display()}}));
    ASSERT_TRUE(pump_until([&] { return tool.poll().has_value(); })) << "xdotool did not finish";
  }

  std::unique_ptr<XSession> x_;
  Process compositor_;
  Display* other_ = nullptr;
  std::thread keeper_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> cycles_{0};
};

TEST_F(PillWindowTest, theOverlayStaysOnTopOutOfTheTaskbarAndLetsClicksThroughBesideThePill) {
  start_shell();
  ASSERT_TRUE(app().window("main")->hide());
  show_pinned_pill();
  EXPECT_NE(xprop("_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos) << xprop("_NET_WM_STATE");
  EXPECT_NE(xprop("_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos);
  EXPECT_NE(xprop("_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos);

  const platform::Position origin = app().find("overlay")->outer_position().value();
  // A window of another program under the overlay, away from the capsule.
  const ::Window below =
      XCreateSimpleWindow(other_, DefaultRootWindow(other_), origin.x + 20, origin.y + 150, 200, 80, 0, 0, 0xffffff);
  XSizeHints place{};
  place.flags = USPosition | PPosition;
  place.x = origin.x + 20;
  place.y = origin.y + 150;
  XSetWMNormalHints(other_, below, &place);
  XSelectInput(other_, below, ButtonPressMask | StructureNotifyMask);
  XMapWindow(other_, below);
  XFlush(other_);
  bool mapped = false;
  ASSERT_TRUE(pump_until([&] {
    while (XPending(other_) > 0) {
      XEvent event;
      XNextEvent(other_, &event);
      mapped = mapped || (event.type == MapNotify && event.xmap.window == below);
    }
    return mapped;
  }));
  ASSERT_TRUE(window_manager_caught_up(other_)) << "openbox did not answer";
  // Where the window manager put it: the click goes to its middle.
  int below_x = 0;
  int below_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(other_, below, DefaultRootWindow(other_), 100, 40, &below_x, &below_y, &child);
  ASSERT_TRUE(below_x > origin.x && below_x < origin.x + 250 && below_y > origin.y + 140 && below_y < origin.y + 252)
      << "the window below is not under the overlay, away from the pill";
  // The overlay is raised above it again, as the controller keeps it.
  ASSERT_TRUE(app().find("overlay")->set_always_on_top(true));

  passthrough::store_hit_rects(app().state().state<passthrough::PillHitRegion>(), "test-page", {{289, 78, 42, 40}});
  start_keeper();
  xdotool({"mousemove", "--sync", std::to_string(below_x), std::to_string(below_y)});
  ASSERT_TRUE(pump_until([&] { return input_shape().empty(); })) << "the pointer is away: the shape should be empty";

  xdotool({"click", "1"});
  bool pressed = false;
  ASSERT_TRUE(pump_until([&] {
    while (XPending(other_) > 0) {
      XEvent event;
      XNextEvent(other_, &event);
      pressed = pressed || (event.type == ButtonPress && event.xbutton.window == below);
    }
    return pressed;
  })) << "the click beside the pill did not reach the window below";

  xdotool({"mousemove", "--sync", std::to_string(origin.x + 310), std::to_string(origin.y + 98)});
  ASSERT_TRUE(pump_until([&] {
    const auto shape = input_shape();
    return shape.size() == 1 && shape[0].width == 620 && shape[0].height == 252;
  })) << "over the pill the whole window takes clicks";

  // 20 px right of the capsule: inside the 24 px margin, the window stays clickable.
  xdotool({"mousemove", "--sync", std::to_string(origin.x + 289 + 42 + 20), std::to_string(origin.y + 98)});
  ASSERT_TRUE(keeper_looked_again());
  EXPECT_FALSE(input_shape().empty());
  // Dragging keeps it clickable wherever the pointer goes.
  app().state().state<audio::PillInteraction>().store(true);
  xdotool({"mousemove", "--sync", std::to_string(origin.x + 600), std::to_string(origin.y + 240)});
  ASSERT_TRUE(keeper_looked_again());
  EXPECT_FALSE(input_shape().empty());
  app().state().state<audio::PillInteraction>().store(false);
  ASSERT_TRUE(pump_until([&] { return input_shape().empty(); }));

  // Hidden, the window is made clickable again for the next time it shows.
  pill::pill_update(app(), pill::PinnedSet{false});
  ASSERT_TRUE(pump_until([&] { return !input_shape().empty(); }));
}

TEST_F(PillWindowTest, atScaleTwoTheKeeperMeasuresInPhysicalPixels) {
  ::setenv("GDK_SCALE", "2", 1);
  start_shell();
  ::unsetenv("GDK_SCALE");
  ASSERT_TRUE(app().window("main")->hide());
  show_pinned_pill();
  ASSERT_EQ(app().find("overlay")->scale_factor().value(), 2.0);
  const platform::Position origin = app().find("overlay")->outer_position().value();
  passthrough::store_hit_rects(app().state().state<passthrough::PillHitRegion>(), "test-page", {{289, 78, 42, 40}});
  start_keeper();

  // Away first, so the full shape below is the keeper's decision and not the window's default.
  xdotool({"mousemove", "--sync", std::to_string(origin.x + 40), std::to_string(origin.y + 450)});
  ASSERT_TRUE(pump_until([&] { return input_shape().empty(); }));
  // 40 physical pixels right of the capsule is 20 logical: within the 24 × 2 margin once clickable.
  xdotool({"mousemove", "--sync", std::to_string(origin.x + 2 * 310), std::to_string(origin.y + 2 * 98)});
  ASSERT_TRUE(pump_until([&] {
    const auto shape = input_shape();
    return shape.size() == 1 && shape[0].width == 1240 && shape[0].height == 504;
  })) << "over the pill the whole window takes clicks, in physical pixels";
  xdotool({"mousemove", "--sync", std::to_string(origin.x + 2 * 331 + 40), std::to_string(origin.y + 2 * 98)});
  ASSERT_TRUE(keeper_looked_again());
  EXPECT_FALSE(input_shape().empty());
  // 60 physical pixels right is beyond 48: click-through.
  xdotool({"mousemove", "--sync", std::to_string(origin.x + 2 * 331 + 60), std::to_string(origin.y + 2 * 98)});
  EXPECT_TRUE(pump_until([&] { return input_shape().empty(); }));
}

}  // namespace
}  // namespace zidivar_test
