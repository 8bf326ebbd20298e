#pragma once
// The program as a user starts it, on a private X display with a home and a
// session bus of its own, and the checks the launch tests share.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x_session.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zidivar_test {

// A session bus for the launched program alone: on the bus the tests share,
// its tray would register with another test's status-notifier host.
class PrivateSessionBus {
 public:
  // The services it starts see the test's own display and runtime folder.
  // The accessibility bus it starts puts its socket in `<runtime>/at-spi/bus_<display>`,
  // and writes its address on that display: with the display and folder every
  // other test has, two tests' accessibility buses took one socket path, and a
  // client could reach the other test's bus, or one that was going away.
  PrivateSessionBus(const std::string& display, const std::filesystem::path& runtime) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // The services the bus starts (the accessibility bus and its registry)
    // inherit its output and can outlive the test: on the test's own output
    // they would keep ctest waiting for the pipe to close long after it passed.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    daemon_ = Process({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                       "--print-address=" + std::to_string(pipe_fds[1])},
                      environment_with({{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime.string()}}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(pipe_fds[0]);
  }
  const std::string& address() const { return address_; }

 private:
  Process daemon_;
  std::string address_;
};

class LaunchTest : public ::testing::Test {
 protected:
  // With `window_manager`, openbox manages the display and says which window is active.
  explicit LaunchTest(bool window_manager = false) : x_(window_manager) {}

  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    ASSERT_FALSE(bus_.address().empty()) << "no session bus of its own";
  }

  std::vector<std::string> env() {
    return environment_with({{"DISPLAY", x_.display()},
                             {"HOME", home_.path().string()},
                             {"XDG_RUNTIME_DIR", runtime_.string()},
                             {"XDG_DATA_HOME", (home_.path() / "data").string()},
                             {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
                             {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                             {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                             {"NO_AT_BRIDGE", "1"},
                             // The launch update check asks the compiled-in feed: a dead
                             // loopback proxy keeps every test off the network, while a
                             // test's own loopback feed is reached directly.
                             {"https_proxy", "http://127.0.0.1:9"},
                             {"HTTPS_PROXY", "http://127.0.0.1:9"},
                             {"no_proxy", "127.0.0.1"},
                             {"NO_PROXY", "127.0.0.1"}});
  }
  // The same with the accessibility bridge on, so the program's pages publish
  // their controls to the accessibility bus (see accessibility.h).
  std::vector<std::string> accessible_env() {
    std::vector<std::string> vars;
    for (std::string& var : env())
      if (!var.starts_with("NO_AT_BRIDGE=")) vars.push_back(std::move(var));
    vars.push_back("NO_AT_BRIDGE=0");
    return vars;
  }
  // A profile that has already seen the welcome tour, for tests that work in
  // the main window: on a fresh one the tour covers it and holds its focus.
  void introduced_profile() {
    const auto data = home_.path() / "data" / "in.tovu.zidivar";
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0700);
    const auto file = data / "settings.json";
    if (std::filesystem::exists(file)) return;
    std::ofstream(file) << R"({"settings_schema": 1, "onboarding_seen": true})";
    ::chmod(file.c_str(), 0600);
  }

  Process launch(std::vector<std::string> args = {}) {
    args.insert(args.begin(), ZIDIVAR_EXECUTABLE);
    return Process(args, env());
  }
  Process launch_accessible() { return Process({ZIDIVAR_EXECUTABLE}, accessible_env()); }

  // Whether a window of the main window's title is on the screen (or exists at all).
  bool main_window(bool only_visible) {
    std::vector<std::string> argv = {"xdotool", "search"};
    if (only_visible) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--name", "Voice Typing"});
    return x_.run(argv) == 0;
  }
  static bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = generous()) {
    return wait_until(check, limit, std::chrono::milliseconds(100));
  }

  static std::filesystem::path private_runtime(const TempDir& home) {
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    return runtime;
  }

  XSession x_;
  TempDir home_;
  std::filesystem::path runtime_ = private_runtime(home_);
  PrivateSessionBus bus_{x_.display(), runtime_};
};

}  // namespace zidivar_test
