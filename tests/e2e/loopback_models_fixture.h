#pragma once
// The test build of the program with its model downloads sent to a loopback
// HTTPS server of the test's own (the build trusts the test's certificate
// authority; verification stays on), and the events its windows are told
// tapped to a file.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch_fixture.h"
#include "page_driver.h"
#include "settings_palette.h"
#include "support/files.h"
#include "support/https_server.h"

namespace zidivar_test {

class LoopbackModelsTest : public LaunchTest {
 protected:
  explicit LoopbackModelsTest(std::string host) : server_({std::move(host)}) {}

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }

  void SetUp() override {
    LaunchTest::SetUp();
#ifndef ZIDIVAR_SCRIPTED_EXECUTABLE
    GTEST_SKIP() << "configured without -DZIDIVAR_SCRIPTED_RECOGNISER=ON: no test build to point at a loopback host";
#endif
    ASSERT_TRUE(server_.ok()) << "the loopback HTTPS server did not start";
    introduced_profile();
  }

  void start(const std::vector<std::string>& extra = {}) {
    using namespace std::chrono_literals;
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    std::vector<std::string> vars = env();
    vars.push_back("ZIDIVAR_TEST_MODEL_CA=" + server_.ca_file());
    vars.push_back("ZIDIVAR_TEST_MODEL_PORT=" + std::to_string(server_.port()));
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    // Each key is sent once the page shows it took the last, read through the driver.
    vars.push_back(driver_.variable());
    vars.insert(vars.end(), extra.begin(), extra.end());
    app_ = Process({ZIDIVAR_SCRIPTED_EXECUTABLE}, vars);
#endif
    ASSERT_TRUE(app_.started());
    ASSERT_TRUE(eventually([&] { return main_window(true); })) << "the main window was not shown";
    // The window may be shown before the window manager maps it: ask again.
    ASSERT_TRUE(eventually([&] {
      return x_.run({"xdotool", "search", "--onlyvisible", "--name", "Voice Typing", "windowfocus", "--sync"}) == 0;
    }, 30s)) << "the main window never took the focus";
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x_.run(args), 0) << args[1];
  }

  // The payloads of one event, in the order the windows were told them.
  std::vector<nlohmann::json> events(std::string_view name) const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(slurp(tap_));
    for (std::string line; std::getline(lines, line);) {
      if (lines.eof()) break;  // a line still being written
      const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
      if (e.is_object() && e.value("event", "") == name) out.push_back(e["payload"]);
    }
    return out;
  }

  HttpsServer server_;
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  EventTap driver_tap_{tap_};
  PageDriver driver_{home_.path() / "driver.fifo", driver_tap_};
  SettingsPalette palette_{x_, driver_};
  Process app_;
};

}  // namespace zidivar_test
