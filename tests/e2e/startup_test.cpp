// The program started as a user starts it: its windows, its diagnostic log in
// the data folder, and a clean end when asked to stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/x_session.h"
#include "support/temp_dir.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    runtime_ = home_.path() / "runtime";
    std::filesystem::create_directory(runtime_);
    ::chmod(runtime_.c_str(), 0700);
  }

  Process launch(std::vector<std::string> args = {}) {
    args.insert(args.begin(), ZIDIVAR_EXECUTABLE);
    return Process(args, environment_with({{"DISPLAY", x_.display()},
                                           {"HOME", home_.path().string()},
                                           {"XDG_RUNTIME_DIR", runtime_.string()},
                                           {"XDG_DATA_HOME", (home_.path() / "data").string()},
                                           {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
                                           {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                           {"NO_AT_BRIDGE", "1"}}));
  }
  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const {
    std::ifstream in(data_folder() / "zidivar-diagnostic.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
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

TEST_F(StartupTest, starts_shows_its_window_writes_the_diagnostic_log_and_ends_on_sigterm) {
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };
  for (const Case& c : {Case{{}, true}, Case{{"--silent"}, false}}) {
    Process app = launch(c.args);
    ASSERT_TRUE(eventually([&] { return main_window(false); })) << "no main window was made";
    EXPECT_EQ(main_window(true), c.shown);
    ASSERT_TRUE(eventually([&] { return diagnostic_log().find("App version   : ") != std::string::npos; }))
        << "the facts block never reached the diagnostic log";
    const std::string log = diagnostic_log();
    EXPECT_NE(log.find("Platform      : linux"), std::string::npos);
    EXPECT_NE(log.find("platform: os=linux"), std::string::npos);
    EXPECT_EQ(log.find(home_.path().string()), std::string::npos) << "a full path reached the log";

    struct stat st{};
    ASSERT_EQ(::stat((data_folder() / "zidivar-diagnostic.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::exists(data_folder() / "log-salt.bin"));

    EXPECT_FALSE(app.poll()) << "the program ended by itself";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_for(20s), 0);
  }
}

}  // namespace
}  // namespace zidivar_test
