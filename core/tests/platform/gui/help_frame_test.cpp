// The help window's edge as the screen shows it: a frameless window whose
// 1 px hairline must stay drawn round all four sides, in both themes and
// wherever its guide is scrolled, or it dissolves into the window behind.
#include <cstdlib>
#include <string>

#include "platform/gui/shell_fixture.h"
#include "shell_config/asset_server.h"
// Last: Xlib's macros would break the templates above.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zidivar_test {
namespace {

class HelpFrameTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    assets = zidivar_lib::shell_config::serve_asset;
    start_shell();
    ASSERT_TRUE(app().window("main")->hide());
    ASSERT_TRUE(app().window("help")->show());
    wait_loaded("help");
  }

  // The help window's pixels, 0xRRGGBB, read from the screen.
  struct Shot {
    int width = 0;
    int height = 0;
    std::vector<unsigned long> pixels;
    unsigned long at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool operator==(const Shot&) const = default;
  };
  Shot shot() {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view("help")));
    GdkWindow* gdk = gtk_widget_get_window(window);
    Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    Shot s{gdk_window_get_width(gdk), gdk_window_get_height(gdk), {}};
    XSync(display, False);
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, s.width, s.height, AllPlanes, ZPixmap);
    if (image == nullptr) return s;
    s.pixels.resize(static_cast<std::size_t>(s.width) * s.height);
    for (int row = 0; row < s.height; ++row)
      for (int col = 0; col < s.width; ++col) s.pixels[static_cast<std::size_t>(row) * s.width + col] = XGetPixel(image, col, row) & 0xffffff;
    XDestroyImage(image);
    return s;
  }
  // The screen once it has stopped changing.
  Shot settled_shot() {
    // A window not on the screen yet gives no picture at all.
    pump_until([&] { return !shot().pixels.empty(); });
    return pump_settled([&] { return shot(); });
  }
};

// Where an edge pixel and the one three pixels in differ, on one side.
struct Edge {
  int drawn = 0;
  int looked_at = 0;
};

TEST_F(HelpFrameTest, the_hairline_shows_on_all_four_sides_in_both_themes_and_when_scrolled) {
  struct Case {
    const char* theme;
    int scrolled;
  };
  for (const Case c : {Case{"light", 0}, Case{"light", 600}, Case{"dark", 0}, Case{"dark", 600}}) {
    SCOPED_TRACE(std::string(c.theme) + ", scrolled " + std::to_string(c.scrolled));
    js("help", "document.documentElement.dataset.theme = '" + std::string(c.theme) + "'; document.body.scrollTop = " +
                   std::to_string(c.scrolled) + "; return document.body.scrollTop;");
    const Shot s = settled_shot();
    ASSERT_FALSE(s.pixels.empty());
    const auto differs = [](unsigned long a, unsigned long b) {
      const auto gap = [&](int shift) { return std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)); };
      return gap(16) + gap(8) + gap(0) > 24;
    };
    Edge left, right, top, bottom;
    // Rows and columns clear of the corners; the title bar's own controls sit on its right.
    for (int y = 60; y < s.height - 20; y += 7) {
      ++left.looked_at, ++right.looked_at;
      left.drawn += differs(s.at(0, y), s.at(3, y));
      right.drawn += differs(s.at(s.width - 1, y), s.at(s.width - 4, y));
    }
    for (int x = 20; x < s.width / 2; x += 7) {
      ++top.looked_at, ++bottom.looked_at;
      top.drawn += differs(s.at(x, 0), s.at(x, 3));
      bottom.drawn += differs(s.at(x, s.height - 1), s.at(x, s.height - 4));
    }
    // Text may meet the inner pixel here and there; the frame runs the whole side.
    for (const auto& [side, edge] : {std::pair{"left", left}, {"right", right}, {"top", top}, {"bottom", bottom}})
      EXPECT_GE(edge.drawn, edge.looked_at * 9 / 10) << side << ": " << edge.drawn << " of " << edge.looked_at;
  }
}

}  // namespace
}  // namespace zidivar_test
