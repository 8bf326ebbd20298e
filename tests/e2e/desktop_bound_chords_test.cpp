// The program on a Wayland desktop whose shortcut portal binds the chords
// (sway, headless, with a desktop portal of the test's own on the program's
// session bus): the desktop gives the dictation chord another key than the
// one asked for, and later the user changes it in the desktop's settings;
// Home, the Settings card and the pill show the key that works each time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch_fixture.h"
#include "page_driver.h"
#include "platform/fake_portal.h"
#include "platform/sway_session.h"
#include "support/files.h"
#include "support/wait.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr const char* dictation_id = "chord:Ctrl+Shift+U";

class DesktopBoundChords : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    if (HasFatalFailure()) return;
#ifndef ZIDIVAR_SCRIPTED_EXECUTABLE
    GTEST_SKIP() << "configured without -DZIDIVAR_SCRIPTED_RECOGNISER=ON: no program whose pages a test can drive";
#endif
    sway_.emplace(home_.path(), runtime_, "us");
    if (!sway_->ok()) GTEST_SKIP() << "sway with XWayland did not start (is sway installed?)";
    // On the program's own bus: no other test's program meets this portal.
    portal_.emplace(bus_.address(), FakePortal::Options{});
    ASSERT_TRUE(portal_->ok()) << "the test's portal did not take its name on the bus";
  }

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }

  // The launch tests' variables, on the Wayland desktop instead of Xvfb.
  std::vector<std::string> wayland_env() {
    std::vector<std::string> vars = sway_->on_this_desktop(env());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.path().string());
    vars.push_back(driver_.variable());
    return vars;
  }

  void start_program() {
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    const json settings{{"settings_schema", 1},       {"onboarding_seen", true}, {"update_auto_check", false},
                        {"pill_always_on", true},     {"sounds_enabled", false}};
    spit(data_folder() / "settings.json", settings.dump(2));
    ::chmod((data_folder() / "settings.json").c_str(), 0600);
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    app_ = Process({ZIDIVAR_SCRIPTED_EXECUTABLE}, wayland_env());
#endif
    ASSERT_TRUE(app_.started());
    for (const char* window : {"main", "overlay"}) {
      ASSERT_TRUE(wait_until([&] { return driver_.call(window, "return document.readyState;", 2s) == json("complete"); },
                             90s))
          << "the " << window << " page never answered";
    }
  }

  // What a page's script answers; null when it did not answer in time.
  json shown(const std::string& window, const std::string& script) {
    return driver_.call(window, script, 5s).value_or(json());
  }
  json home_keys() {
    return shown("main", "return Array.from(document.querySelectorAll('#home-keys kbd'), (k) => k.textContent);");
  }
  std::string text_of(const std::string& id) {
    const json text = shown("main", "return document.getElementById('" + id + "').textContent;");
    return text.is_string() ? text.get<std::string>() : std::string();
  }
  std::string home_sentence() { return text_of("home-shortcut"); }
  std::string settings_hint() { return text_of("shortcut-hint"); }
  json pill_keys() {
    return shown("overlay", "return Array.from(document.querySelectorAll('#keycaps .keycap'), (k) => k.textContent);");
  }

  std::optional<SwaySession> sway_;
  std::optional<FakePortal> portal_;
  EventTap tap_{home_.path() / "events.jsonl"};
  PageDriver driver_{home_.path() / "driver.fifo", tap_};
  Process app_;
};

TEST_F(DesktopBoundChords, the_pages_and_the_pill_show_the_keys_the_desktop_gave) {
  portal_->assign(dictation_id, "Press <Super>d");
  start_program();
  ASSERT_FALSE(HasFatalFailure());

  // The desktop was offered the user's chord, and gave another key.
  ASSERT_TRUE(wait_until([&] { return !portal_->binds().empty(); }, 30s)) << "the program bound no chord";
  ASSERT_FALSE(portal_->binds().back().empty());
  EXPECT_EQ(portal_->binds().back()[0].id, dictation_id);
  EXPECT_EQ(portal_->binds().back()[0].preferred_trigger, "CTRL+SHIFT+u");

  const json super_d = {"Super", "D"};
  EXPECT_TRUE(wait_until([&] { return home_keys() == super_d; }, 30s)) << "Home shows " << home_keys().dump();
  EXPECT_EQ(home_sentence(), "Press Super+D anywhere to dictate.");
  EXPECT_TRUE(wait_until([&] { return pill_keys() == super_d; }, 30s)) << "the pill shows " << pill_keys().dump();
  // The Settings page makes many reads as it loads: the hint may take the desktop's key last.
  EXPECT_TRUE(wait_until([&] { return settings_hint().starts_with("Your desktop gave dictation the key Super+D:"); }, 30s))
      << settings_hint();
  // The card says nothing of binding a command: the desktop's key works in every window.
  EXPECT_EQ(shown("main", "return document.getElementById('shortcut-binding').hidden;"), json(true));

  // The user gives it another key in the desktop's settings.
  portal_->change(dictation_id, "Ctrl+Alt+F8");
  const json f8 = {"Ctrl", "Alt", "F8"};
  EXPECT_TRUE(wait_until([&] { return home_keys() == f8; }, 30s)) << "Home shows " << home_keys().dump();
  EXPECT_TRUE(wait_until([&] { return pill_keys() == f8; }, 30s)) << "the pill shows " << pill_keys().dump();
  EXPECT_TRUE(wait_until([&] { return settings_hint().starts_with("Your desktop gave dictation the key Ctrl+Alt+F8:"); }, 30s))
      << settings_hint();
  const auto announced = tap_.payloads("zidivar://shortcut-assigned");
  ASSERT_FALSE(announced.empty());
  EXPECT_EQ(announced.back(), (json{{"trigger", "Ctrl+Alt+F8"}, {"keys", f8}}));

  app_.signal(SIGTERM);
  EXPECT_EQ(app_.wait_for(30s), 0);
}

}  // namespace
}  // namespace zidivar_test
