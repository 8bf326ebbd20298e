// The program on a Wayland desktop (sway, headless, with XWayland): started
// and stopped from the command line as a key bound in the desktop's settings
// would, the words spoken into the microphone arrive in a native Wayland text
// entry through the compositor's virtual keyboard, whatever keyboard layout
// the desktop has, the pill shows without taking the keyboard away, and a
// native Wayland terminal in front is known as one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wayland_dictation_fixture.h"
#include "support/files.h"
#include "support/pulse_daemon.h"
#include "support/wait.h"
#include "platform/sway_session.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr const char* users_clipboard = "the user's own clipboard text";
constexpr const char* entry_title = "dictation target";

class WaylandDesktop : public WaylandDictationTest {
 protected:
  void SetUp() override {
    WaylandDictationTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sway_.emplace(home_.path(), runtime_, "us");
    if (!sway_->ok()) GTEST_SKIP() << "sway with XWayland did not start (is sway installed?)";
  }
  std::vector<std::string> on_desktop(std::vector<std::string> launch) const override {
    return sway_->on_this_desktop(std::move(launch));
  }

  Process wayland_entry(const std::filesystem::path& out) {
    std::filesystem::remove(out.string() + ".focused");
    Process entry = sway_->start({ZIDIVAR_GTK_ENTRY, "--title", entry_title, "--out", out.string(), "--backend", "wayland"},
                                 {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "wayland"}});
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(out.string() + ".focused"); }, 30s))
        << "the Wayland entry never had the keyboard focus";
    return entry;
  }

  std::vector<std::string> states_of(std::uint64_t session) const {
    std::vector<std::string> out;
    for (const json& p : payloads_of("zidivar://state"))
      if (p.value("session_id", std::uint64_t{0}) == session) out.push_back(p.value("state", ""));
    return out;
  }
  std::uint64_t listening_session(std::uint64_t after) const {
    for (const json& p : payloads_of("zidivar://state")) {
      const auto id = p.value("session_id", std::uint64_t{0});
      if (p.value("state", "") == "listening" && id > after) return id;
    }
    return 0;
  }
  bool pill_visible() const {
    return sway_->output_of({"xdotool", "search", "--onlyvisible", "--name", "^ZidiVar$"}).has_value();
  }

  std::optional<SwaySession> sway_;
};

TEST_F(WaylandDesktop, the_command_line_triggers_say_so_when_no_copy_runs) {
  for (const char* argument : {"--toggle", "--cancel"}) {
    EXPECT_EQ(command_line(argument), 1) << argument << " with nothing running";
  }
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "zidivar-diagnostic.log"))
      << "a trigger with no copy to take it started the program";
}

TEST_F(WaylandDesktop, toggled_dictations_arrive_exactly_in_a_wayland_entry_under_every_layout) {
  // Keys whose place differs between these layouts, and text no layout has keys for.
  const std::string heard = "Zoë says: yes, quiet zebras (#42) cost 5 € — привет, Grüße!";
  const auto typed = home_.path() / "entry.txt";
  Process copier = sway_->start({"wl-copy", "--foreground", users_clipboard});
  ASSERT_TRUE(wait_until([&] { return sway_->output_of({"wl-paste", "--no-newline"}) == users_clipboard; }, 30s))
      << "wl-copy never served the user's copy";
  start_program(heard);
  ASSERT_FALSE(HasFatalFailure());
  Process entry = wayland_entry(typed);
  ASSERT_FALSE(HasFatalFailure());

  std::uint64_t session = 0;
  std::size_t announced_before = 0;
  std::string entry_text;  // each dictation adds to what the entry holds
  for (const char* layout : {"us", "de", "ru,us"}) {
    SCOPED_TRACE(layout);
    ASSERT_TRUE(sway_->output_of({"swaymsg", "input type:keyboard xkb_layout \"" + std::string(layout) + "\""}))
        << "sway did not take the layout";

    ASSERT_EQ(command_line("--toggle"), 0) << "the running copy did not take --toggle";
    ASSERT_TRUE(wait_until([&] { return (session = listening_session(session)) != 0; }, 30s))
        << "--toggle did not start listening";
    EXPECT_TRUE(wait_until([&] { return pill_visible(); }, 30s)) << "the pill did not show";
    EXPECT_EQ(sway_->focused_title(), entry_title) << "the pill took the keyboard focus";
    const pid_t player = pulse_->start_paplay(speech_);
    ASSERT_GT(player, 0);
    EXPECT_EQ(PulseDaemon::wait(player), 0);
    ASSERT_EQ(command_line("--toggle"), 0) << "the running copy did not take the second --toggle";

    ASSERT_TRUE(wait_until([&] { return payloads_of("zidivar://transcription").size() > announced_before; }, 90s))
        << "no transcription was announced";
    const std::string text = payloads_of("zidivar://transcription").back().value("text", "");
    announced_before = payloads_of("zidivar://transcription").size();
    ASSERT_FALSE(text.empty());
    entry_text += text;
    EXPECT_TRUE(wait_until([&] { return slurp(typed) == entry_text; }, 60s))
        << "the entry holds \"" << slurp(typed) << "\", the program announced \"" << text << "\"";
    // The road between depends on whether the speech came as one segment or several.
    ASSERT_TRUE(wait_until([&] { return states_of(session).back() == "idle"; }, 60s));
    EXPECT_EQ(sway_->focused_title(), entry_title) << "the entry lost the keyboard focus";
  }
  EXPECT_EQ(sway_->output_of({"wl-paste", "--no-newline"}), users_clipboard) << "the user's clipboard changed";

  // --cancel ends a dictation without a word typed.
  ASSERT_EQ(command_line("--toggle"), 0);
  ASSERT_TRUE(wait_until([&] { return (session = listening_session(session)) != 0; }, 30s));
  ASSERT_EQ(command_line("--cancel"), 0);
  ASSERT_TRUE(wait_until([&] { return states_of(session).size() >= 2; }, 30s));
  EXPECT_EQ(states_of(session), (std::vector<std::string>{"listening", "idle"}));

  // --show brings the main window of the running copy forward, as a second launch does.
  ASSERT_EQ(command_line("--show"), 0);
  EXPECT_TRUE(wait_until(
      [&] { return sway_->output_of({"xdotool", "search", "--onlyvisible", "--name", "Voice Typing"}).has_value(); }, 30s))
      << "the main window did not come forward";

  app_.signal(SIGTERM);
  EXPECT_EQ(app_.wait_for(30s), 0);
}

TEST_F(WaylandDesktop, a_dictation_into_a_native_wayland_terminal_is_typed_though_the_profile_pastes) {
  // Ctrl+V in a terminal is a literal character, not a paste: only typed
  // words reach the program reading the terminal.
  const auto received = home_.path() / "terminal.txt";
  Process terminal = sway_->start({"foot", "--title", "a terminal", "sh", "-c",
                                   "stty -icanon -iexten -echo && exec cat > \"$0\"", received.string()});
  ASSERT_TRUE(wait_until([&] { return sway_->focused_title() == "a terminal"; }, 30s)) << "foot never had the keyboard";
  start_program("Make the build, then run the tests.", "paste");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(slurp(diagnostic_log()).find("wayland: the window in front comes from the compositor's list of windows"),
            std::string::npos);

  ASSERT_EQ(command_line("--toggle"), 0);
  std::uint64_t session = 0;
  ASSERT_TRUE(wait_until([&] { return (session = listening_session(0)) != 0; }, 30s));
  const pid_t player = pulse_->start_paplay(speech_);
  ASSERT_GT(player, 0);
  EXPECT_EQ(PulseDaemon::wait(player), 0);
  ASSERT_EQ(command_line("--toggle"), 0);
  ASSERT_TRUE(wait_until([&] { return !payloads_of("zidivar://transcription").empty(); }, 90s))
      << "no transcription was announced";
  const std::string text = payloads_of("zidivar://transcription").back().value("text", "");
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(wait_until([&] { return slurp(received) == text; }, 60s))
      << "the terminal read \"" << slurp(received) << "\", the program announced \"" << text << "\"";
  ASSERT_TRUE(wait_until([&] { return states_of(session).back() == "idle"; }, 60s));
  EXPECT_EQ(sway_->focused_title(), "a terminal");

  app_.signal(SIGTERM);
  EXPECT_EQ(app_.wait_for(30s), 0);
}

}  // namespace
}  // namespace zidivar_test
