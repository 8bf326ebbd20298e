// The main window as the pointer meets it: real pointer moves and clicks on a
// private display, and the tooltips GTK maps for the page.
#include <sstream>
#include <string>

#include "launch_fixture.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;

class MainWindowTest : public LaunchTest {
 protected:
  // The main window's position on the screen (there is no window manager).
  std::pair<int, int> origin() {
    const auto shell = x_.output_of({"xdotool", "search", "--onlyvisible", "--name", "Voice Typing",
                                     "getwindowgeometry", "--shell"});
    int x = -1;
    int y = -1;
    std::istringstream lines(shell.value_or(""));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("X=")) x = std::stoi(line.substr(2));
      if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
    }
    return {x, y};
  }
  // GTK's tooltip is a window of its own, named after the program.
  bool tooltip_shown() { return x_.run({"xdotool", "search", "--onlyvisible", "--name", "^zidivar$"}) == 0; }
  void pointer(int x, int y, bool click = false) {
    std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(x), std::to_string(y)};
    if (click) argv.insert(argv.end(), {"click", "1"});
    x_.run(argv);
  }
  // A hand resting on (x, y) that keeps stirring by a pixel until the
  // tooltip comes: the page names what is under the pointer at a move, and on
  // a busy machine one move can reach it before the page has laid itself out
  // anew. Each rest lasts past the tooltip's hover delay.
  bool hover_until_tooltip(int x, int y, std::chrono::milliseconds limit = generous()) {
    int stir = 0;
    return eventually(
        [&] {
          pointer(x + (++stir % 2), y);
          return wait_until([&] { return tooltip_shown(); }, 900ms, 100ms);
        },
        limit);
  }
};

TEST_F(MainWindowTest, a_click_that_moves_the_collapse_button_away_leaves_no_tooltip_naming_it) {
  // Past the welcome tour, so the sidebar is what the pointer meets.
  introduced_profile();
  Process app = launch();
  ASSERT_TRUE(eventually([&] { return main_window(true); })) << "the main window was not shown";
  // A window just mapped can miss one geometry query: ask again.
  std::pair<int, int> at{-1, -1};
  ASSERT_TRUE(eventually([&] { at = origin(); return at.first >= 0; })) << "the main window's place was never read";
  const auto [x, y] = at;
  // Expanded, the button sits at the right of the sidebar's header; once the
  // rail is collapsed, below the application icon.
  const std::pair<int, int> expanded{x + 205, y + 77};
  const std::pair<int, int> collapsed{x + 32, y + 120};
  // The button and its title are in the page before the script that makes a
  // press fold the rail has run, and on a busy machine that can take seconds:
  // pressed until the rail folds (only then does a tooltip come where the
  // folded rail puts the button), then opened again for the rounds.
  ASSERT_TRUE(eventually([&] {
    pointer(expanded.first, expanded.second, /*click=*/true);
    return hover_until_tooltip(collapsed.first, collapsed.second, 5s);
  })) << "a press on the collapse button never folded the rail";
  pointer(collapsed.first, collapsed.second, /*click=*/true);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    // The button is where the open rail puts it (the page may still be
    // laying out the rail that was opened) before the quick press aims there.
    ASSERT_TRUE(hover_until_tooltip(expanded.first, expanded.second)) << "hovering the collapse button shows no tooltip";
    pointer(x + 600, y + 500);
    ASSERT_TRUE(eventually([&] { return !tooltip_shown(); }));
    // Pressed the moment the pointer arrives, as a quick hand does: the rail
    // collapses and the button is no longer under the pointer.
    pointer(expanded.first, expanded.second, /*click=*/true);
    // Watched for longer than the hover delay (a window that proves nothing
    // comes, stretched with the other limits): a tooltip would have come by then.
    const bool came = wait_until([&] { return tooltip_shown(); }, 1500ms, 100ms);
    ASSERT_FALSE(came) << "a tooltip came up for a button no longer under the pointer";
    // On the button where it sits now, the tooltip comes as usual; a click
    // expands the rail again.
    EXPECT_TRUE(hover_until_tooltip(collapsed.first, collapsed.second)) << "the collapsed rail's button shows no tooltip";
    pointer(collapsed.first, collapsed.second, /*click=*/true);
  }
}

}  // namespace
}  // namespace zidivar_test
