// The five windows as the set-up hook creates them from their records.

#include <algorithm>
#include <atomic>
#include <thread>

#include "lib/threads.h"
#include "app/window_events.h"

#include "platform/gui/shell_fixture.h"
#include "shell_config/asset_server.h"

namespace zidivar_test {
namespace {

// One row of the table that set-up is held to. The flags are compared with what GTK reports, while
// the two sizes are lower bounds, not exact sizes. Here transparent says what the window wants,
// since the test also asks for a compositor before it expects an alpha channel.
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
  // Order counts as well as names, so a window created out of turn, missing or added fails here.
  EXPECT_EQ(app().window_labels(), (std::vector<std::string>{"main", "help", "notes", "overlay", "failure"}));
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.label);
    auto* window = app().find(want.label);
    ASSERT_NE(window, nullptr);
    GtkWindow* gtk = window->gtk_window();
    // Visibility is read before this round shows the window itself further down; afterwards every
    // window would count as visible.
    EXPECT_EQ(window->is_visible().value(), want.visible);
    EXPECT_FALSE(gtk_window_get_decorated(gtk)) << "every window is frameless";
    EXPECT_EQ(static_cast<bool>(gtk_window_get_resizable(gtk)), want.resizable);
    EXPECT_EQ(static_cast<bool>(gtk_window_get_accept_focus(gtk)), want.focusable);
    EXPECT_EQ(static_cast<bool>(gtk_window_get_skip_taskbar_hint(gtk)), want.off_taskbar);
    GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(gtk));
    // A 32-bit visual carries an alpha channel beside its 24 bits of colour.
    const bool has_alpha = gdk_visual_get_depth(visual) == 32;
    // See-through needs a compositor; without one (bare Xvfb) a transparent
    // window is drawn opaque and shaped, so it is never left black.
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(gtk)));
    // With a compositor the overlay must have alpha; without one the same row expects none. The
    // main window expects none either way.
    EXPECT_EQ(has_alpha, want.transparent && composited);
    EXPECT_EQ(std::string(gtk_window_get_title(gtk)), window->record().title);

    // Asking for less than the minimum leaves the window at its minimum; the
    // windows of fixed size keep theirs.
    gtk_window_resize(gtk, 200, 50);
    // Windows that start hidden have to be shown here, or the wait for mapping would never end.
    gtk_widget_show(GTK_WIDGET(gtk));
    // The size is read once the window is on the screen and has taken it.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); })) << "the window was never mapped";
    int width = 0;
    int height = 0;
    // Width and height are captured by reference, so the checks after settled see the last reading
    // taken.
    const auto size = [&] {
      pump_until([] { return true; });
      gtk_window_get_size(gtk, &width, &height);
      return std::pair(width, height);
    };
    settled(size);
    // The request of 200 by 50 lies under every row's minimum in both directions, the smallest
    // being 360 by 88. A window that simply obeyed it would therefore fail both checks.
    EXPECT_GE(width, want.min_width);
    EXPECT_GE(height, want.min_height);
    // Puts windows that began hidden back as they were, so the main window is again the only one
    // shown when the next round starts.
    if (!want.visible) gtk_widget_hide(GTK_WIDGET(gtk));
  }
}

TEST_F(ShellFixture, window_operations_from_another_thread_run_on_the_main_thread) {
  start_shell();
  // The main thread polls this flag while the worker runs, hence the atomic. The plain
  // visible_after is written before the flag is set and read only after the join.
  std::atomic<bool> finished{false};
  std::atomic<bool> shown_on_main{false};
  bool visible_after = false;
  auto worker = std::thread([&] {
    // The worker waits here for the main thread to run the inner function, so the test must keep
    // pumping events. Joining first would leave each thread waiting for the other.
    auto result = zidivar_lib::platform::call_on_main(app(), [&] {
      shown_on_main = zidivar_lib::on_main_thread();
      auto* notes = app().window("notes");
      (void)notes->show();
      return notes->is_visible().value();
    });
    // A call that failed counts as not visible and so fails the last check.
    visible_after = result.value_or(false);
    finished = true;
  });
  ASSERT_TRUE(pump_until([&] { return finished.load(); }));
  worker.join();
  EXPECT_TRUE(shown_on_main);
  EXPECT_TRUE(visible_after);
}

TEST_F(ShellFixture, a_page_hears_of_its_own_windows_moves_and_resizes_in_physical_pixels) {
  start_shell();
  // Both pages get the same listeners, but only the notes window is moved; help is there to show
  // that events do not cross over.
  for (const std::string label : {"notes", "help"}) {
    // The awaits finish both registrations before the script returns, so no move made afterwards
    // can slip past the listeners.
    js(label, R"(
      window.__moves = []; window.__sizes = [];
      const win = window.__ZIDIVAR__.window.getCurrentWindow();
      await win.onMoved((e) => window.__moves.push(e.payload));
      await win.onResized((e) => window.__sizes.push(e.payload));
      return null;)");
  }
  auto* notes = app().find("notes");
  ASSERT_TRUE(notes->show());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(notes->gtk_window())); }));
  ASSERT_TRUE(notes->set_position({200, 150}));
  ASSERT_TRUE(notes->set_size({900, 640}));
  // Any matching entry will do, because the window may report other positions and sizes on its way
  // to the ones asked for.
  ASSERT_TRUE(pump_until([&] {
    return js("notes", "return window.__moves.some((p) => p.x === 200 && p.y === 150);") == true &&
           js("notes", "return window.__sizes.some((p) => p.width === 900 && p.height === 640);") == true;
  })) << js("notes", "return [window.__moves, window.__sizes];").dump();
  // The sum is zero only if both lists are empty. It is read after notes has heard its events,
  // when a stray delivery would have had its chance.
  EXPECT_EQ(js("help", "return window.__moves.length + window.__sizes.length;"), 0) << "another window's page heard it";
  const auto position = js("notes", "return await window.__ZIDIVAR__.window.getCurrentWindow().outerPosition();");
  EXPECT_EQ(position, nlohmann::json({{"x", 200}, {"y", 150}}));
}

TEST_F(ShellFixture, a_close_request_hides_main_help_and_notes_and_closes_the_others) {
  handlers.window_event = [](zidivar_lib::platform::App& app, zidivar_lib::platform::Window& window,
                             zidivar_lib::platform::WindowEvent& event) {
    // Passes each event to the program's own handler, whose decision to hide or close is what this
    // test observes.
    zidivar_lib::on_window_event(app, window, event, {});
  };
  start_shell();
  // All four must be on the screen first: a window that was never shown would pass as hidden
  // without any close request.
  for (const std::string label : {"main", "help", "notes", "overlay"}) ASSERT_TRUE(app().window(label)->show());
  ASSERT_TRUE(pump_until([&] {
    for (const std::string label : {"main", "help", "notes", "overlay"})
      if (!gtk_widget_get_mapped(GTK_WIDGET(app().find(label)->gtk_window()))) return false;
    return true;
  }));

  // From the page's title bar, and from the window manager's close button.
  const auto closed = js("help", "return await window.__ZIDIVAR__.window.getCurrentWindow().close()"
                                 ".then(() => 'asked', (e) => e);");
  EXPECT_EQ(closed, "asked");
  gtk_window_close(app().find("notes")->gtk_window());
  gtk_window_close(app().find("main")->gtk_window());
  gtk_window_close(app().find("overlay")->gtk_window());
  // Until the requests have been handled: the pill's window gone, the others hidden.
  pump_until([&] {
    // A destroyed window counts as hidden here, which lets the wait end; the loop below then tells
    // the two apart. A failed visibility query counts as still visible.
    const auto hidden = [&](const char* label) {
      auto* window = app().window(label);
      return window == nullptr || !window->is_visible().value_or(true);
    };
    return app().window("overlay") == nullptr && hidden("main") && hidden("help") && hidden("notes");
  });

  for (const std::string label : {"main", "help", "notes"}) {
    SCOPED_TRACE(label);
    ASSERT_NE(app().window(label), nullptr) << "the window was destroyed";
    EXPECT_FALSE(app().window(label)->is_visible().value());
  }
  EXPECT_EQ(app().window("overlay"), nullptr) << "the pill's close is not intercepted";
  ASSERT_TRUE(app().window("help")->show());
  wait_loaded("help");
  EXPECT_EQ(js("help", "return document.body.dataset.page;"), "help") << "a hidden window comes back as it was";
}

// The windows share one web process: the hidden ones must not compete with
// the page the user is waiting for.
TEST_F(ShellFixture, hidden_windows_load_their_pages_once_the_shown_window_has_loaded_its_own) {
  std::vector<std::string> requested;
  // Records the path of each request in order, then serves the real asset.
  assets = [&requested](std::string_view uri) {
    requested.emplace_back(uri.substr(uri.find("://localhost") + std::string_view("://localhost").size()));
    return zidivar_lib::shell_config::serve_asset(uri);
  };
  // The hold's own limit lets the hidden pages go when the shown one is slow;
  // a loaded machine must not reach it before the main page has loaded.
  options.held_loads_limit = scaled(generous());
  start_shell();
  // Gives the position of the first request for a path, or the length of the list if it was never
  // requested.
  const auto at = [&](std::string_view path) {
    return std::ranges::find(requested, path) - requested.begin();
  };
  const auto last_of_main = at("/dist/main.js");
  ASSERT_LT(last_of_main, static_cast<long>(requested.size())) << "the main page's script was never asked for";
  for (const char* page : {"/help.html", "/notes.html", "/overlay.html", "/failure.html"}) {
    EXPECT_GT(at(page), last_of_main) << page << " was asked for while the main page was still loading";
    // A page never requested has the list's length as its position, which would pass the check
    // above; this one catches it.
    EXPECT_LT(at(page), static_cast<long>(requested.size())) << page << " never loaded";
  }
}

}  // namespace
}  // namespace zidivar_test
