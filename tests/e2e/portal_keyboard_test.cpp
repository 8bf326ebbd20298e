// The program on a Wayland desktop whose compositor lends no virtual keyboard
// (weston, headless, with XWayland), as GNOME and KDE Plasma do not, with a
// remote-desktop portal of the test's own on the program's session bus: the
// words spoken into the microphone reach the portal as keysyms, the desktop
// asks for the keyboard once and not again at the next start, and a refusal
// leaves the words in History and on the recovery card, asking again next time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xkbcommon/xkbcommon.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fake_remote_desktop.h"
#include "platform/weston_session.h"
#include "wayland_dictation_fixture.h"
#include "support/files.h"
#include "support/pulse_daemon.h"
#include "support/wait.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;

// Keys of several scripts, and characters only the Unicode keysyms carry.
constexpr const char* heard = "Zoë says привет to 中文 friends.";

// The text the keysyms type, each pressed and let go in turn; "(unpaired)"
// when a press has no release right after it.
std::string typed_by(const std::vector<FakeRemoteDesktop::Key>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); i += 2) {
    if (i + 1 >= keys.size() || keys[i].second != 1 || keys[i + 1] != std::pair{keys[i].first, 0u}) return "(unpaired)";
    char bytes[8] = {};
    if (xkb_keysym_to_utf8(keys[i].first, bytes, sizeof bytes) <= 0) return "(no character)";
    out += bytes;
  }
  return out;
}

class PortalKeyboard : public WaylandDictationTest {
 protected:
  void SetUp() override {
    WaylandDictationTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    weston_.emplace(home_.path(), runtime_);
    if (!weston_->ok()) GTEST_SKIP() << "weston with XWayland did not start (is weston installed?)";
  }
  void TearDown() override {
    if (app_.started()) stop_program();
  }
  std::vector<std::string> on_desktop(std::vector<std::string> launch) const override {
    return weston_->on_this_desktop(std::move(launch));
  }

  void open_portal(FakeRemoteDesktop::Options options = {}) {
    portal_.emplace(bus_.address(), std::move(options));
    ASSERT_TRUE(portal_->ok()) << "the test's portal did not take its name on the bus";
  }
  std::filesystem::path token_file() const { return data_folder() / "remote_desktop_token"; }

  void stop_program() {
    app_.signal(SIGTERM);
    EXPECT_EQ(app_.wait_for(scaled(30s)), 0);
    app_ = Process();
  }

  // Whether the states announced from the `from`-th on include `state`, and at what place.
  std::optional<std::size_t> state_since(std::size_t from, const std::string& state) const {
    const auto states = payloads_of("zidivar://state");
    for (std::size_t i = from; i < states.size(); ++i)
      if (states[i].value("state", "") == state) return i;
    return std::nullopt;
  }

  // One dictation, started and ended from the command line; the text the program announced.
  std::string dictate() {
    const std::size_t before = payloads_of("zidivar://transcription").size();
    const std::size_t from = payloads_of("zidivar://state").size();
    EXPECT_EQ(command_line("--toggle"), 0) << "the running copy did not take --toggle";
    std::optional<std::size_t> listening;
    EXPECT_TRUE(wait_until([&] { return (listening = state_since(from, "listening")).has_value(); }, 30s))
        << "--toggle did not start listening";
    if (!listening) return {};
    const pid_t player = pulse_->start_paplay(speech_);
    EXPECT_GT(player, 0);
    EXPECT_EQ(PulseDaemon::wait(player), 0);
    EXPECT_EQ(command_line("--toggle"), 0) << "the running copy did not take the second --toggle";
    EXPECT_TRUE(wait_until([&] { return payloads_of("zidivar://transcription").size() > before; }, 90s))
        << "no transcription was announced";
    EXPECT_TRUE(wait_until([&] { return state_since(*listening, "idle").has_value(); }, 60s))
        << "the dictation never ended";
    const auto announced = payloads_of("zidivar://transcription");
    return announced.size() > before ? announced.back().value("text", "") : std::string();
  }

  std::optional<WestonSession> weston_;
  std::optional<FakeRemoteDesktop> portal_;
};

TEST_F(PortalKeyboard, dictations_are_typed_through_the_desktops_keyboard_asked_for_once_across_starts) {
  open_portal();
  ASSERT_FALSE(HasFatalFailure());
  start_program(heard);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(slurp(diagnostic_log()).find("keystrokes go through the desktop portal's remote-desktop keyboard"),
            std::string::npos)
      << "the program did not choose the portal's keyboard";

  const std::string text = dictate();
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(wait_until([&] { return typed_by(portal_->keys()) == text; }, 60s))
      << "the portal was sent \"" << typed_by(portal_->keys()) << "\", the program announced \"" << text << "\"";
  EXPECT_EQ(portal_->consents(), 1);
  ASSERT_TRUE(std::filesystem::exists(token_file())) << "the desktop's grant was not kept";
  EXPECT_EQ(mode_of(token_file()), 0600u);
  EXPECT_EQ(slurp(token_file()), portal_->last_token());
  EXPECT_EQ(slurp(diagnostic_log()).find(portal_->last_token()), std::string::npos) << "the grant was logged";

  // The next start offers the kept grant, and the desktop asks nobody.
  stop_program();
  portal_->clear_keys();
  std::filesystem::remove(diagnostic_log());  // so the next start is waited for by its own lines
  start_program(heard);
  ASSERT_FALSE(HasFatalFailure());
  const std::string again = dictate();
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(wait_until([&] { return typed_by(portal_->keys()) == again; }, 60s))
      << "the portal was sent \"" << typed_by(portal_->keys()) << "\"";
  EXPECT_EQ(portal_->consents(), 1) << "the desktop asked again after the program restarted";
  EXPECT_EQ(slurp(token_file()), portal_->last_token());
}

TEST_F(PortalKeyboard, a_refused_keyboard_leaves_the_words_in_history_and_on_the_card_and_the_next_dictation_asks_again) {
  open_portal({.consent = 1});
  ASSERT_FALSE(HasFatalFailure());
  start_program(heard);
  ASSERT_FALSE(HasFatalFailure());
  const std::string text = dictate();
  ASSERT_FALSE(text.empty());

  const std::string sentence =
      "The desktop refused ZidiVar access to the keyboard, so nothing was typed — your words are saved in History and "
      "on the recovery card. ZidiVar asks again at your next dictation.";
  json row;
  ASSERT_TRUE(wait_until([&] {
    const json history = json::parse(slurp(data_folder() / "history.json"), nullptr, /*allow_exceptions=*/false);
    if (!history.is_array()) return false;
    for (const json& r : history)
      if (r.value("text", "") == text && r.contains("outcome")) row = r;
    return !row.is_null();
  }, 30s)) << slurp(data_folder() / "history.json");
  EXPECT_EQ(row["outcome"].value("tag", ""), "typing-failed");
  EXPECT_EQ(row["outcome"].value("reason", ""), sentence);
  EXPECT_TRUE(wait_until([&] { return slurp(diagnostic_log()).find("failwin: the recovery card is up") != std::string::npos; },
                         30s))
      << "no recovery card was raised";
  EXPECT_TRUE(portal_->keys().empty()) << "keys went to the desktop without its grant";
  EXPECT_FALSE(std::filesystem::exists(token_file()));

  portal_->set_consent(0);
  const std::string next = dictate();
  ASSERT_FALSE(next.empty());
  EXPECT_TRUE(wait_until([&] { return typed_by(portal_->keys()) == next; }, 60s))
      << "the portal was sent \"" << typed_by(portal_->keys()) << "\"";
  EXPECT_EQ(portal_->consents(), 2) << "the next dictation did not ask again";
}

}  // namespace
}  // namespace zidivar_test
