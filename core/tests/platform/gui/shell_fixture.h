#pragma once
// The real GTK shell in the test process, on the display the test runs under,
// with the five windows built from their records and the test pages. Tests
// drive the main context themselves while they wait.
//
// Page tests use the same fixture with the program's own pages: set `assets`
// to zidivar_lib::shell_config::serve_asset before start_shell(), then drive
// a page with js() and load().
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "lib/state_registry.h"
#include "platform/gtk_shell.h"
#include "platform/gtk_shell_impl.h"
#include "support/wait.h"

namespace zidivar_test {

// Runs the main context until `done` holds or the (scaled) time is up;
// answers `done()`. The shell's pages and windows live on this thread, so a
// test that waits for them must keep the main context running meanwhile.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = generous());
// Runs the main context until every task posted to it before this call has
// run (a marker posted behind them has): for a check that something posted
// did NOT happen, or did no harm, once it had its turn.
bool pump_posted(std::chrono::milliseconds limit = generous());
// Reads `read` while the main context runs, `every` apart, until two reads
// running agree (a page or a frame that has stopped changing) or the (scaled)
// limit passes; the last value read either way.
template <typename Read>
auto pump_settled(Read read, std::chrono::milliseconds every = std::chrono::milliseconds(100),
                  std::chrono::milliseconds limit = generous()) {
  auto last = read();
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    const auto next_read = std::chrono::steady_clock::now() + every;
    pump_until([&] { return std::chrono::steady_clock::now() >= next_read; }, every + std::chrono::seconds(1));
    auto next = read();
    if (next == last) return next;
    last = std::move(next);
  }
  return last;
}

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Hooks a test may fill before start_shell().
  zidivar_lib::ShellHandlers handlers;
  zidivar_lib::platform::GtkShellOptions options;
  // The pages' server: the small test table unless a test gives the real one.
  zidivar_lib::shell_config::AssetServer assets;
  void start_shell();
  // Destroys the shell before the test ends, as the program's own end does.
  void end_shell();

  zidivar_lib::platform::GtkShell& shell() { return *shell_; }
  zidivar_lib::platform::GtkShell::Impl& app() { return static_cast<zidivar_lib::platform::GtkShell::Impl&>(shell_->app()); }
  WebKitWebView* view(const std::string& label);
  // Runs `body` as the body of an async function in the page; answers its
  // result as JSON. A thrown error fails the test.
  nlohmann::json js(const std::string& label, const std::string& body);
  // Waits until the page of `label` has loaded and run its scripts.
  void wait_loaded(const std::string& label);
  // Loads `uri` into `label`'s view and waits for it.
  void load(const std::string& label, const std::string& uri);

  // Addresses the opener was asked to open.
  std::vector<std::string> opened() {
    std::lock_guard guard(opened_mutex_);
    return opened_;
  }

 private:
  zidivar_lib::StateRegistry state_;
  std::unique_ptr<zidivar_lib::platform::GtkShell> shell_;
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
};

}  // namespace zidivar_test
