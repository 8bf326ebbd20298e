// Starting the program while it runs brings the running copy forward; a copy
// killed outright never keeps the next one from starting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/x_session.h"
#include "support/temp_dir.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;

class SecondLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    runtime_ = home_.path() / "runtime";
    std::filesystem::create_directory(runtime_);
    ::chmod(runtime_.c_str(), 0700);
  }

  std::vector<std::string> env() {
    return environment_with({{"DISPLAY", x_.display()},
                             {"HOME", home_.path().string()},
                             {"XDG_RUNTIME_DIR", runtime_.string()},
                             {"XDG_DATA_HOME", (home_.path() / "data").string()},
                             {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
                             {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                             {"NO_AT_BRIDGE", "1"}});
  }
  Process launch(std::vector<std::string> args = {}) {
    args.insert(args.begin(), ZIDIVAR_EXECUTABLE);
    return Process(args, env());
  }
  std::filesystem::path socket() const { return runtime_ / "in.tovu.zidivar.sock"; }

  // Whether a window of the main window's title is on the screen (or exists at all).
  bool main_window(bool only_visible) {
    std::vector<std::string> argv = {"xdotool", "search"};
    if (only_visible) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--name", "Voice Typing"});
    return x_.run(argv) == 0;
  }
  bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (check()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return check();
  }

  XSession x_{/*window_manager=*/false};
  TempDir home_;
  std::filesystem::path runtime_;
};

TEST_F(SecondLaunchTest, a_second_launch_shows_the_running_copys_main_window_and_exits_0) {
  Process first = launch({"--silent"});
  ASSERT_TRUE(eventually([&] { return main_window(false); })) << "the first copy made no main window";
  EXPECT_FALSE(main_window(true)) << "--silent keeps the main window hidden";

  for (const auto& args : {std::vector<std::string>{"--silent"}, std::vector<std::string>{}}) {
    Process second = launch(args);
    EXPECT_EQ(second.wait_for(20s), 0) << "the second launch did not hand over and end";
  }
  EXPECT_TRUE(eventually([&] { return main_window(true); })) << "the running copy did not come forward";
  EXPECT_FALSE(first.poll()) << "the first copy ended";

  // Asked to end, the program ends its loop and exits cleanly.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_for(20s), 0);
}

TEST_F(SecondLaunchTest, a_copy_killed_outright_does_not_block_the_next_start) {
  {
    Process killed = launch({"--silent"});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket()) && main_window(false); }));
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.wait_for(10s));
  }
  ASSERT_TRUE(std::filesystem::exists(socket())) << "kill -9 leaves the socket behind";
  ASSERT_TRUE(eventually([&] { return !main_window(false); })) << "the killed copy's windows stayed";

  Process next = launch();
  ASSERT_TRUE(eventually([&] { return main_window(true); })) << "the next copy did not start";
  EXPECT_FALSE(next.poll()) << "the next copy took the stale socket for a running copy";
  Process again = launch();
  EXPECT_EQ(again.wait_for(20s), 0) << "the new copy does not answer on the socket";
  EXPECT_FALSE(next.poll());
}

}  // namespace
}  // namespace zidivar_test
