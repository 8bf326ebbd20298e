#pragma once
// The program dictating on a Wayland desktop of the test's own: started with
// a profile that types its words and listens until told to stop, dictations
// started and ended from the command line as a key bound in the desktop's
// settings would, and the events it announced read from its event tap.
#include <sys/stat.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speaking_fixture.h"
#include "support/files.h"
#include "support/pulse_daemon.h"
#include "support/wait.h"

namespace zidivar_test {

class WaylandDictationTest : public SpeakingTest {
 protected:
  using json = nlohmann::ordered_json;

  void SetUp() override {
    speaking_set_up(1.0);
    if (IsSkipped() || HasFatalFailure()) return;
#ifndef ZIDIVAR_SCRIPTED_EXECUTABLE
    GTEST_SKIP() << "no program with a scripted recogniser";
#endif
  }

  // A launch environment moved onto the test's desktop.
  virtual std::vector<std::string> on_desktop(std::vector<std::string> launch) const = 0;

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::filesystem::path diagnostic_log() const { return data_folder() / "zidivar-diagnostic.log"; }

  // The launch tests' variables, on the Wayland desktop instead of Xvfb.
  std::vector<std::string> wayland_env() {
    std::vector<std::string> vars = on_desktop(env());
    vars.push_back("PULSE_SERVER=" + pulse_->server());
    vars.push_back("ZIDIVAR_SCRIPTED_TRANSCRIPT=" + transcript_.string());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    return vars;
  }

  // A profile that types (or pastes) its words and listens until told to stop.
  void start_program(const std::string& heard, const std::string& inject_mode = "type") {
    spit(transcript_, heard);
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    const json settings{{"settings_schema", 1},      {"mic", "Virtual Microphone"}, {"dictation_mode", "flow"},
                        {"silence_ms", 0},           {"inject_mode", inject_mode},  {"trailing_space", false},
                        {"onboarding_seen", true},   {"update_auto_check", false},  {"sounds_enabled", false}};
    spit(data_folder() / "settings.json", settings.dump(2));
    ::chmod((data_folder() / "settings.json").c_str(), 0600);
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    app_ = Process({ZIDIVAR_SCRIPTED_EXECUTABLE, "--silent"}, wayland_env());
#endif
    ASSERT_TRUE(app_.started());
    ASSERT_TRUE(wait_until([&] { return slurp(diagnostic_log()).find("transcribe: model ready in ") != std::string::npos; },
                           std::chrono::seconds(90)))
        << "the speech model never finished loading";
  }

  // `zidivar <argument>` as the desktop's key binding runs it; its exit status.
  std::optional<int> command_line(const std::string& argument) {
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    Process trigger({ZIDIVAR_SCRIPTED_EXECUTABLE, argument}, wayland_env());
    return trigger.wait_for(scaled(std::chrono::seconds(20)));
#else
    return std::nullopt;
#endif
  }

  // Every whole line of the tap so far that announced `event`.
  std::vector<json> payloads_of(std::string_view event) const {
    std::vector<json> out;
    std::istringstream lines(slurp(tap_));
    std::string line;
    while (std::getline(lines, line)) {
      if (lines.eof()) break;  // a line still being written
      const json e = json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (e.is_object() && e.value("event", "") == event) out.push_back(e["payload"]);
    }
    return out;
  }

  std::filesystem::path transcript_ = home_.path() / "heard.txt";
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  Process app_;
};

}  // namespace zidivar_test
