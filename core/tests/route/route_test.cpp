// The one route path: stored at once from any thread, the window work and the
// poke on the main loop, the route kept whatever became of the poke.
#include "route/route_commands.h"

#include <gtest/gtest.h>

#include "platform/fake_app.h"
#include "platform/log_capture.h"

namespace zidivar_lib::route {
namespace {

using zidivar_test::FakeApp;
using zidivar_test::LogCapture;

// A shell whose pages cannot be reached.
class UnreachablePages final : public FakeApp {
 public:
  using FakeApp::FakeApp;
  // The poke fails with this text, which the log line checked below must repeat in its brackets.
  platform::ShellResult<> emit(std::string_view, const nlohmann::ordered_json&) override {
    return std::unexpected(platform::ShellError("the page is gone"));
  }
};

TEST(Routes, every_route_has_the_page_string_the_page_knows) {
  // The page string is not always the route's own name: zemopad is "rorover" to the page, and
  // prompts_card is the ai page with a section after the #.
  const std::vector<std::pair<Route, std::string>> table = {
      {Route::home, "home"},       {Route::history, "history"}, {Route::about, "about"},
      {Route::zemopad, "rorover"}, {Route::ai, "ai"},           {Route::prompts_card, "ai#prompts-section"}};
  for (const auto& [route, page] : table) EXPECT_EQ(page_string(route), page);
}

TEST(Routes, two_routes_before_the_page_asks_leave_only_the_second_and_the_window_comes_forward_each_time) {
  StateRegistry state;
  state.manage<PendingRoute>();
  FakeApp app(state);
  auto& main = app.add_window("main");
  main.minimized = true;
  navigate_to_route(app, Route::history);
  navigate_to_route(app, Route::prompts_card);
  // Each route posts its own piece of work to the main loop, but the pending slot holds one
  // string, so the second route replaces the first. Taking the route empties the slot. The pokes
  // carry null: the page learns that it should ask, not where to go.
  EXPECT_EQ(app.run_posted(), 2);
  EXPECT_EQ(take_pending_route(state.state<PendingRoute>()), "ai#prompts-section");
  EXPECT_EQ(take_pending_route(state.state<PendingRoute>()), std::nullopt);
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.visible && main.focused);
  EXPECT_EQ(app.events, (std::vector<std::string>{"*|zidivar://navigate|null", "*|zidivar://navigate|null"}));
}

TEST(Routes, a_route_stays_queued_when_the_poke_fails_or_no_main_window_or_loop_exists) {
  LogCapture::active();
  LogCapture::clear();
  StateRegistry state;
  state.manage<PendingRoute>();
  // No window is added, so bringing "main" forward fails as well as the poke, and the route must
  // outlast both.
  UnreachablePages app(state);
  navigate_to_route(app, Route::about);
  app.run_posted();
  EXPECT_EQ(state.state<PendingRoute>().get(), "about");
  // The log lines are checked only when the capture is active; the queued route is checked either
  // way.
  if (LogCapture::active()) {
    EXPECT_TRUE(LogCapture::contains("show_main_window: no window labelled 'main'"));
    EXPECT_TRUE(LogCapture::contains(
        "route: could not tell the window to navigate (the page is gone); it is still queued"));
  }
  // With the loop stopped, the route must be stored by the call itself and not by posted work.
  app.running = false;
  navigate_to_route(app, Route::home);
  EXPECT_EQ(state.state<PendingRoute>().get(), "home");
}

}  // namespace
}  // namespace zidivar_lib::route
