// The Settings page driven as a user drives it, through the real dispatcher
// and the real settings file in a private data folder: each change reaches
// settings.json, a restart brings every value back, and a file edited by hand
// while the program runs is never overwritten by the next change.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "accessibility.h"
#include "launch_fixture.h"
#include "settings_palette.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SettingsPageTest : public LaunchTest {
 protected:
  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::filesystem::path settings_file() const { return data_folder() / "settings.json"; }
  std::string read(const std::filesystem::path& path) const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  json settings() const { return json::parse(read(settings_file()), nullptr, /*allow_exceptions=*/false); }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x_.run(args), 0) << args[1];
  }
  void focus_main_window() {
    ASSERT_TRUE(eventually([&] { return main_window(true); })) << "the main window was not shown";
    ASSERT_TRUE(x_.focus("Voice Typing")) << "no window \"Voice Typing\" to give the keyboard";
  }
  bool land_on(Accessibility& page, const std::string& query) {
    return SettingsPalette(x_, page, "zidivar").land_on(query);
  }
  // No pause between keys: the page reads them in the order the X server
  // sent them, and the palette moved the focus before its dialog closed.
  // What a key changed is waited for in the file.
  void keys(const std::vector<std::string>& names) {
    for (const std::string& name : names) xdotool({"key", "--clearmodifiers", name});
  }
  bool file_holds(const json& expected) {
    const json now = settings();
    if (!now.is_object()) return false;
    for (const auto& [key, value] : expected.items()) {
      if (!now.contains(key) || now[key] != value) return false;
    }
    return true;
  }
};

struct Change {
  std::string query;
  std::vector<std::string> keys;
  std::string typed;  // a letter typed into a select picks the option it starts
  json expected;
};

TEST_F(SettingsPageTest, every_change_reaches_the_file_survives_a_restart_and_a_hand_edit_is_kept) {
  const std::vector<Change> changes = {
      {"Play start", {"space"}, "", {{"sounds_enabled", true}}},
      {"Trailing space", {"space"}, "", {{"trailing_space", false}}},
      // Keep listening off restores the cutoff the core chooses, then five steps of 100 ms.
      {"Keep listening", {"space"}, "", {{"silence_ms", 2000}}},
      {"Silence cutoff", {"Right", "Right", "Right", "Right", "Right"}, "", {{"silence_ms", 2500}}},
      {"Stay open through", {"space"}, "", {{"long_dictation_hold", false}}},
      {"Dictation mode", {}, "L", {{"dictation_mode", "instant"}}},
      {"Injection method", {}, "S", {{"inject_mode", "type"}}},
      {"Save audio", {"space"}, "", {{"save_recordings", false}}},
      {"Start and stop dictation", {"space", "ctrl+alt+j"}, "", {{"shortcut", "Ctrl+Alt+J"}}},
      {"Open ZidiVar", {"space", "ctrl+alt+o"}, "", {{"open_window_shortcut", "Ctrl+Alt+O"}}},
  };
  json all = json::object();
  introduced_profile();
  Accessibility page(x_.display(), bus_.address());
  ASSERT_TRUE(page.ok()) << "no accessibility bus to read the program's pages";
  {
    Process app = launch_accessible();
    focus_main_window();
    for (const Change& c : changes) {
      ASSERT_TRUE(land_on(page, c.query)) << c.query << ": the palette did not take it there";
      keys(c.keys);
      if (!c.typed.empty()) xdotool({"type", c.typed});
      for (const auto& [key, value] : c.expected.items()) all[key] = value;
      // Each change builds on the last, so one that never arrived fails here.
      ASSERT_TRUE(eventually([&] { return file_holds(all); })) << c.query << ": the file holds " << settings().dump();
    }
    app.signal(SIGTERM);
    ASSERT_EQ(app.wait_for(generous()), 0);
  }
  {
    // The restart loads every value; the next change writes them all back with it.
    Process app = launch_accessible();
    focus_main_window();
    ASSERT_TRUE(land_on(page, "Play start"));
    keys({"space"});
    all["sounds_enabled"] = false;
    EXPECT_TRUE(eventually([&] { return file_holds(all); })) << settings().dump();

    // A hand edit while the program runs: the next change is refused and the edit stays.
    json edited = settings();
    edited["typing_baseline_wpm"] = 55;
    std::ofstream(settings_file()) << edited.dump(2);
    ASSERT_TRUE(land_on(page, "Play start"));
    keys({"space"});
    EXPECT_TRUE(eventually([&] {
      return read(data_folder() / "zidivar-diagnostic.log").find("settings: REFUSED to overwrite") != std::string::npos;
    }));
    EXPECT_EQ(settings(), edited) << "the hand edit was overwritten";
    app.signal(SIGTERM);
    ASSERT_EQ(app.wait_for(generous()), 0);
  }
}

}  // namespace
}  // namespace zidivar_test
