// The five windows as the set-up hook creates them from their records.

#include <atomic>
#include <thread>

#include "lib/threads.h"

#include "platform/gui/shell_fixture.h"

namespace zidivar_test {
namespace {

struct Expected {
  std::string label;
  bool visible;
  bool resizable;
  bool focusable;
  bool off_taskbar;
  bool transparent;
  int min_width;
  int min_height;
};

TEST_F(ShellFixture, set_up_creates_all_five_windows_from_their_records_and_shows_only_main) {
  start_shell();
  const std::vector<Expected> expected = {
      {"main", true, true, true, false, false, 820, 600},
      {"help", false, true, true, false, false, 560, 400},
      {"notes", false, true, true, false, false, 460, 380},
      {"overlay", false, false, false, true, true, 620, 252},
      {"failure", false, false, true, true, true, 360, 88},
  };
  EXPECT_EQ(app().window_labels(), (std::vector<std::string>{"main", "help", "notes", "overlay", "failure"}));
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.label);
    auto* window = app().find(want.label);
    ASSERT_NE(window, nullptr);
    GtkWindow* gtk = window->gtk_window();
    EXPECT_EQ(window->is_visible().value(), want.visible);
    EXPECT_FALSE(gtk_window_get_decorated(gtk)) << "every window is frameless";
    EXPECT_EQ(static_cast<bool>(gtk_window_get_resizable(gtk)), want.resizable);
    EXPECT_EQ(static_cast<bool>(gtk_window_get_accept_focus(gtk)), want.focusable);
    EXPECT_EQ(static_cast<bool>(gtk_window_get_skip_taskbar_hint(gtk)), want.off_taskbar);
    GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(gtk));
    const bool has_alpha = gdk_visual_get_depth(visual) == 32;
    EXPECT_EQ(has_alpha, want.transparent);
    EXPECT_EQ(std::string(gtk_window_get_title(gtk)), window->record().title);

    // Asking for less than the minimum leaves the window at its minimum; the
    // windows of fixed size keep theirs.
    gtk_window_resize(gtk, 200, 50);
    gtk_widget_show(GTK_WIDGET(gtk));
    pump_for(std::chrono::milliseconds(150));
    int width = 0;
    int height = 0;
    gtk_window_get_size(gtk, &width, &height);
    EXPECT_GE(width, want.min_width);
    EXPECT_GE(height, want.min_height);
    if (!want.visible) gtk_widget_hide(GTK_WIDGET(gtk));
  }
}

TEST_F(ShellFixture, window_operations_from_another_thread_run_on_the_main_thread) {
  start_shell();
  std::atomic<bool> finished{false};
  std::atomic<bool> shown_on_main{false};
  bool visible_after = false;
  auto worker = std::thread([&] {
    auto result = zidivar_lib::platform::call_on_main(app(), [&] {
      shown_on_main = zidivar_lib::on_main_thread();
      auto* notes = app().window("notes");
      (void)notes->show();
      return notes->is_visible().value();
    });
    visible_after = result.value_or(false);
    finished = true;
  });
  ASSERT_TRUE(pump_until([&] { return finished.load(); }));
  worker.join();
  EXPECT_TRUE(shown_on_main);
  EXPECT_TRUE(visible_after);
}

}  // namespace
}  // namespace zidivar_test
