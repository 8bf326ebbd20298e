// A page's tooltip is drawn by GTK in a window of its own, placed against the
// screen: for an element at the edge of a window in a corner of the screen it
// is flipped or moved so it is whole, inside the screen and the window.
#include <cstdlib>
#include <string>

#include "platform/gui/shell_fixture.h"
#include "platform/x_session.h"

namespace zidivar_test {
namespace {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool holds(const Box& inner) const {
    return inner.x >= x && inner.y >= y && inner.x + inner.width <= x + width && inner.y + inner.height <= y + height;
  }
};

std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << b.width << "x" << b.height << " at " << b.x << "," << b.y;
}

// The tooltip on screen, once there is one.
GtkWidget* shown_tooltip() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    if (std::string(G_OBJECT_TYPE_NAME(widget)) == "GtkTooltipWindow" && gtk_widget_get_mapped(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

Box box_of(GdkWindow* window) {
  Box b;
  gdk_window_get_origin(window, &b.x, &b.y);
  b.width = gdk_window_get_width(window);
  b.height = gdk_window_get_height(window);
  return b;
}

class TooltipAtTheEdge : public ShellFixture {
 protected:
  // Moves the pointer on the test display while the shell keeps handling events.
  void move_pointer(int x, int y) {
    Process tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)},
                 environment_with({{"DISPLAY", std::getenv("DISPLAY")}}));
    ASSERT_TRUE(pump_until([&] { return tool.poll().has_value(); })) << "xdotool did not finish";
    EXPECT_EQ(tool.poll(), 0);
  }
};

TEST_F(TooltipAtTheEdge, a_tooltip_at_the_edge_of_a_window_in_a_corner_of_the_screen_stays_whole_inside_both) {
  start_shell();
  auto* main = app().find("main");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main->gtk_window()));
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk);
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const Box screen{area.x, area.y, area.width, area.height};
  constexpr int width = 820, height = 600;  // the window's smallest size
  struct Corner {
    const char* name;
    int window_x, window_y;
    const char* place;  // where the element sits in the page
    int element_x, element_y;  // the pointer's place in the window
  };
  const Corner corners[] = {
      {"bottom right", screen.width - width, screen.height - height, "right: 0; bottom: 0", width - 4, height - 4},
      {"top right", screen.width - width, 0, "right: 0; top: 0", width - 4, 4},
      {"bottom left", 0, screen.height - height, "left: 0; bottom: 0", 4, height - 4},
  };
  for (const Corner& c : corners) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(main->set_size({width, height}));
    ASSERT_TRUE(main->set_position({c.window_x, c.window_y}));
    ASSERT_TRUE(pump_until([&] {
      const Box now = box_of(gdk);
      return now.x == c.window_x && now.y == c.window_y && now.width == width && now.height == height;
    })) << "the window is at " << box_of(gdk);
    js("main", std::string(R"(
      document.getElementById('edge')?.remove();
      const b = document.createElement('button');
      b.id = 'edge';
      b.title = 'A tooltip long enough to run past the edge of the screen if nothing kept it on the screen';
      b.style.cssText = 'position: fixed; width: 12px; height: 12px; padding: 0; )") + c.place + R"(';
      document.body.append(b);
      return null;)");
    // Away first, so the hover over the element is a new one.
    move_pointer(screen.width / 2, screen.height / 2);
    ASSERT_TRUE(pump_until([] { return shown_tooltip() == nullptr; })) << "an earlier tooltip stayed up";
    // The page names what is under the pointer at a move, and on a busy
    // machine a move can reach it before the window's new place has: a hand
    // resting on the element stirs by a pixel until its tooltip comes, each
    // rest lasting past the hover delay.
    const int inward = c.element_x > width / 2 ? -1 : 1;
    int stir = 0;
    GtkWidget* tooltip = nullptr;
    ASSERT_TRUE(pump_until([&] {
      move_pointer(c.window_x + c.element_x + (++stir % 2 == 0 ? inward : 0), c.window_y + c.element_y);
      return pump_until([&] { return (tooltip = shown_tooltip()) != nullptr; }, std::chrono::milliseconds(900));
    })) << "no tooltip was shown";
    const Box tip = box_of(gtk_widget_get_window(tooltip));
    EXPECT_GT(tip.width, 100) << "the tooltip is not the element's";
    EXPECT_TRUE(screen.holds(tip)) << "the tooltip, " << tip << ", runs off the screen, " << screen;
    EXPECT_TRUE(box_of(gdk).holds(tip)) << "the tooltip, " << tip << ", runs out of the window, " << box_of(gdk);
  }
}

}  // namespace
}  // namespace zidivar_test
