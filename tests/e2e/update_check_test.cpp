// The launch check of the real program against a loopback HTTPS feed: the
// test build is pointed at it, trusts the test's own certificate authority
// with verification on, and taps the update state it tells the windows.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch_fixture.h"
#include "support/files.h"
#include "support/https_server.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Runs the real program once per feed answer and compares three records of each run: the update
// states in its event tap, the lines in its diagnostic log and the requests the HTTPS server
// received. A run goes from setting the server's answer, through starting the program, to polling
// the tap until enough states are there, and ends with SIGTERM and an exit status of 0. The
// server, the tap file and the data folder outlive a single run, so the looping test clears them
// between its cases. The last test turns the launch check off and waits for a silence instead.
constexpr const char* feed_path = "/stable/latest.json";

// The nested braces become JSON objects because each inner pair starts with a string key. The
// spaces and newline around the notes are deliberate: the test expects them trimmed to "Faster
// start.".
std::string feed(std::string_view version) {
  return json{{"version", version},
              {"notes", "  Faster start.\n"},
              {"pub_date", "2026-12-01T00:00:00Z"},
              {"platforms",
               {{"linux-x86_64", {{"url", "https://127.0.0.1/zidivar.installer"}, {"signature", "c2ln"}}}}}}
      .dump();
}

class UpdateLaunchCheck : public LaunchTest {
 protected:
  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }

  // With `auto_check` true the settings stay as `introduced_profile()` left them; false overwrites
  // them, so the write has to come after that call and before the launch.
  void start(bool auto_check) {
    introduced_profile();
    if (!auto_check) {
      spit(data_folder() / "settings.json",
           R"({"settings_schema": 1, "onboarding_seen": true, "update_auto_check": false})");
    }
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    std::vector<std::string> vars = env();
    vars.push_back("ZIDIVAR_TEST_UPDATE_FEED=" + server_.url(feed_path));
    vars.push_back("ZIDIVAR_TEST_UPDATE_HOSTS=127.0.0.1");
    vars.push_back("ZIDIVAR_TEST_UPDATE_CA=" + server_.ca_file());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    app_ = Process({ZIDIVAR_SCRIPTED_EXECUTABLE, "--silent"}, vars);
#endif
    ASSERT_TRUE(app_.started());
  }
  void stop() {
    app_.signal(SIGTERM);
    EXPECT_EQ(app_.wait_for(generous()), 0);
  }

  // Every update state the windows were told, in order.
  std::vector<json> states() const {
    // The tap is read from the start on each call, so a half-written last line left out now is
    // picked up whole by a later poll. Parsing doesn't throw: a malformed line becomes a discarded
    // value, which is no object and is skipped.
    std::vector<json> out;
    std::istringstream lines(slurp(tap_));
    std::string line;
    while (std::getline(lines, line)) {
      if (lines.eof()) break;  // a line still being written
      const json e = json::parse(line, nullptr, false);
      if (e.is_object() && e.value("event", "") == "zidivar://update-state-changed") out.push_back(e["payload"]);
    }
    return out;
  }
  std::vector<std::string> state_names() const {
    std::vector<std::string> names;
    for (const json& s : states()) names.push_back(s.value("state", ""));
    return names;
  }

  void SetUp() override {
    LaunchTest::SetUp();
#ifndef ZIDIVAR_SCRIPTED_EXECUTABLE
    GTEST_SKIP() << "configured without -DZIDIVAR_SCRIPTED_RECOGNISER=ON: no test build to point at a loopback feed";
#endif
    ASSERT_TRUE(server_.ok()) << "the loopback HTTPS server did not start";
  }

  // Declared before `app_`, so it is destroyed after it: the feed is still there while the process
  // object goes.
  HttpsServer server_;
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  Process app_;
};

TEST_F(UpdateLaunchCheck, the_feed_answer_moves_the_state_from_checking_to_its_result) {
  struct Case {
    const char* name;
    HttpsServer::Answer answer;
    const char* result;
    const char* message;  // the failed state's sentence
  };
  const Case cases[] = {
      {"a newer release", {200, feed("1.0.4")}, "available", nullptr},
      {"the running version", {200, feed("1.0.3")}, "current", nullptr},
      {"no manifest", {204, ""}, "failed",
       "The update service didn't have a release manifest to give. Your current app has not changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request list is later compared with exactly one entry and the tap is read from its first
    // line, so leftovers from the previous case would fail this one.
    server_.reset();
    std::filesystem::remove(tap_);
    server_.answer(feed_path, c.answer);
    start(true);
    // One state means the check is still under way. The assertion also guards the indexing of
    // `seen[0]` and `seen[1]` below.
    ASSERT_TRUE(eventually([&] { return state_names().size() >= 2; }, 60s))
        << "no check result was announced:\n" << diagnostic_log();
    const std::vector<json> seen = states();
    EXPECT_EQ(seen[0]["state"], "checking");
    EXPECT_EQ(seen[1]["state"], c.result);
    EXPECT_GT(seen[1]["revision"].get<std::uint64_t>(), seen[0]["revision"].get<std::uint64_t>());
    // Wrapped in a `string_view` to compare the text; two `const char*` would compare addresses.
    if (std::string_view(c.result) == "available") {
      EXPECT_EQ(seen[1]["candidate"]["version"], "1.0.4");
      EXPECT_EQ(seen[1]["candidate"]["notes"], "Faster start.");
      EXPECT_EQ(seen[1]["offered"], "1.0.4");
      EXPECT_NE(diagnostic_log().find("update check: launch check found 1.0.4"), std::string::npos);
    } else {
      EXPECT_TRUE(seen[1]["offered"].is_null());
    }
    if (c.message) EXPECT_EQ(seen[1]["message"], c.message);
    if (std::string_view(c.result) == "current") {
      // Only the length is fixed, as the value depends on when the test runs.
      EXPECT_EQ(seen[1]["checked_at"].get<std::string>().size(), 5u);
    }
    EXPECT_EQ(server_.requests(), std::vector<std::string>{feed_path});
    stop();
    // Only after the program has ended, so the next case starts with a new profile and an empty
    // log.
    std::filesystem::remove_all(data_folder());
  }
}

TEST_F(UpdateLaunchCheck, with_checking_on_launch_off_the_feed_is_never_asked) {
  server_.answer(feed_path, {200, feed("1.0.4")});
  start(false);
  // The launch check would be armed at the end of set-up; from there, a
  // window well past its delay (one that proves nothing comes, stretched
  // with the other limits) in which the feed is never asked.
  ASSERT_TRUE(eventually([&] {
    return diagnostic_log().find("set-up: every hook whose owner is built is filled") != std::string::npos;
  })) << "set-up never finished:\n" << diagnostic_log();
  // Returns early only on a request or a state, so a pass takes the whole window.
  const bool asked = eventually([&] { return !server_.requests().empty() || !state_names().empty(); }, 20s);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(state_names().empty());
  // A program that had exited would be silent too, so the silence counts only if it is still
  // running.
  EXPECT_FALSE(app_.poll()) << "the program ended by itself";
  stop();
}

}  // namespace
}  // namespace zidivar_test
