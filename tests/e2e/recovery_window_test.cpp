// The recovery card as a user meets it: a dictation whose words were not
// typed (the user switched windows while speaking) raises the card beside the
// pill once the dictation has ended; its buttons copy the words, show them in
// History or put the card away, and a restart does not bring it back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "page_driver.h"
#include "speaking_fixture.h"
#include "support/files.h"
#include "support/pulse_daemon.h"
// Last: Xlib's None and Bool macros would break gtest's and json's templates.
#include "platform/x_keyboard.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr const char* heard = "Please send the report to the team before Friday.";
// The smallest recovery card: its height until its page has measured its words.
constexpr long smallest_card_height = 88;

struct Geometry {
  long x = 0, y = 0, width = 0, height = 0;
};

class RecoveryCard : public SpeakingTest {
 protected:
  RecoveryCard() : SpeakingTest(/*window_manager=*/true) {}

  void SetUp() override {
    speaking_set_up(3.0);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(x_.window_manager_ready()) << "openbox did not start";
    compositor_ = x_.start_compositor();
    spit(transcript_, heard);
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    const json settings{{"settings_schema", 1},     {"mic", "Virtual Microphone"}, {"shortcut", "Ctrl+Alt+D"},
                        {"dictation_mode", "flow"}, {"silence_ms", 1500},          {"inject_mode", "paste"},
                        {"trailing_space", false},  {"onboarding_seen", true},     {"update_auto_check", false},
                        {"sounds_enabled", false}};
    spit(data_folder() / "settings.json", settings.dump(2));
    ::chmod((data_folder() / "settings.json").c_str(), 0600);
  }

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }
  static std::size_t count(const std::string& text, std::string_view piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
  }

  void start_program() {
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    std::vector<std::string> vars = env();
    vars.push_back("PULSE_SERVER=" + pulse_->server());
    vars.push_back("ZIDIVAR_SCRIPTED_TRANSCRIPT=" + transcript_.string());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    vars.push_back(driver_.variable());
    app_ = Process({ZIDIVAR_SCRIPTED_EXECUTABLE, "--silent"}, vars);
#endif
    ASSERT_TRUE(app_.started());
    ASSERT_TRUE(eventually([&] { return count(diagnostic_log(), "transcribe: model ready in ") > 0; }, 90s))
        << "the speech model never finished loading";
    ASSERT_TRUE(eventually([&] { return count(diagnostic_log(), "registered global shortcut: Ctrl+Alt+D") > 0; }, 30s));
  }
  void stop_program() {
    app_.signal(SIGTERM);
    EXPECT_EQ(app_.wait_for(30s), 0);
  }

  void activate(const std::string& title) {
    ASSERT_TRUE(x_.activate(title)) << "no window \"" << title << "\" to bring forward";
  }
  Process entry(const std::string& title, const std::filesystem::path& out) {
    Process e = x_.start({ZIDIVAR_GTK_ENTRY, "--title", title, "--out", out.string()},
                         {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}});
    activate(title);
    return e;
  }

  // One dictation into "dictation target", with the keyboard moved to
  // "another window" while the user speaks: its words are withheld.
  void dictate_then_switch_windows() {
    const std::size_t cards_before = count(diagnostic_log(), "failwin: the recovery card is up");
    activate("dictation target");
    OtherClient keyboard(x_.display());
    ASSERT_TRUE(keyboard.ok());
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
    ASSERT_TRUE(eventually([&] { return count(diagnostic_log(), "state: idle → listening") > listens_; }, 30s))
        << "the chord did not start listening";
    ++listens_;
    activate("another window");
    const pid_t player = pulse_->start_paplay(speech_);
    ASSERT_GT(player, 0);
    EXPECT_EQ(PulseDaemon::wait(player), 0);
    ASSERT_TRUE(eventually([&] { return count(diagnostic_log(), "failwin: the recovery card is up") > cards_before; }, 60s))
        << "no recovery card was raised:\n"
        << diagnostic_log();
  }

  // The program's visible windows titled "ZidiVar" that are the card's width.
  std::optional<Geometry> card() {
    const auto ids = x_.output_of({"xdotool", "search", "--onlyvisible", "--name", "^ZidiVar$"});
    std::istringstream lines(ids.value_or(""));
    for (std::string id; std::getline(lines, id);) {
      const Geometry g = geometry(id);
      if (g.width == 360) return g;
    }
    return std::nullopt;
  }
  // The card as it is first seen on screen, which must already be the height
  // its page measured for its words: at the smallest card's height the
  // page's buttons are below the window's edge, and a click aimed from that
  // height lands on the words, not on a button.
  std::optional<Geometry> measured_card() {
    std::optional<Geometry> shown;
    eventually([&] { return (shown = card()).has_value(); }, 30s);
    if (shown && shown->height <= smallest_card_height) {
      ADD_FAILURE() << "the card was first on screen at " << shown->height << " px, before its words were measured";
      return std::nullopt;
    }
    return shown;
  }
  std::optional<Geometry> overlay() {
    const auto ids = x_.output_of({"xdotool", "search", "--name", "^ZidiVar$"});
    std::istringstream lines(ids.value_or(""));
    for (std::string id; std::getline(lines, id);) {
      const Geometry g = geometry(id);
      if (g.width == 620 && g.height == 252) return g;
    }
    return std::nullopt;
  }
  Geometry geometry(const std::string& id) {
    std::map<std::string, long> values;
    std::istringstream shell(x_.output_of({"xdotool", "getwindowgeometry", "--shell", id}).value_or(""));
    for (std::string line; std::getline(shell, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = std::stol(line.substr(eq + 1));
    }
    return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
  }
  // A press of the pointer at a place on the card.
  void click(const Geometry& at, long dx, long dy) {
    ASSERT_EQ(x_.run({"xdotool", "mousemove", std::to_string(at.x + dx), std::to_string(at.y + dy), "click", "1"}), 0);
  }
  std::optional<std::string> clipboard() {
    return x_.output_of({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, 5s);
  }

  Process compositor_;
  Process app_;
  std::size_t listens_ = 0;
  std::filesystem::path transcript_ = home_.path() / "heard.txt";
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  EventTap driver_tap_{tap_};
  PageDriver driver_{home_.path() / "driver.fifo", driver_tap_};
};

TEST_F(RecoveryCard, the_card_shows_beside_the_pill_copies_the_words_and_a_dismissed_card_stays_away_after_a_restart) {
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  Process other = entry("another window", home_.path() / "second.txt");
  Process target = entry("dictation target", home_.path() / "first.txt");
  dictate_then_switch_windows();
  ASSERT_FALSE(HasFatalFailure());

  // Its words take two lines.
  const std::optional<Geometry> shown = measured_card();
  ASSERT_TRUE(shown.has_value()) << "the card is not on screen at the height its words need";
  // Asked again while xdotool's search dies of a window vanishing under it.
  std::optional<Geometry> pill;
  ASSERT_TRUE(eventually([&] { return (pill = overlay()).has_value(); })) << "the pill's window was not found";
  // Centred under the capsule the page reported, 28 below its bottom edge
  // (118 in the window; the page's sub-pixel box may round either way).
  const int centre = shown->x + shown->width / 2;
  EXPECT_GT(centre, pill->x);
  EXPECT_LT(centre, pill->x + pill->width);
  EXPECT_NEAR(shown->y, pill->y + 118 + 28, 2);
  EXPECT_GE(shown->height, smallest_card_height);
  EXPECT_LE(shown->height, 320);

  // "Copy the text", with the pointer.
  click(*shown, 73, shown->height - 27);
  EXPECT_TRUE(eventually([&] { return clipboard() == std::string(heard); }))
      << "the clipboard holds " << clipboard().value_or("(nothing)");
  const auto targets = x_.output_of({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, 5s);
  EXPECT_NE(targets.value_or("").find("x-kde-passwordManagerHint"), std::string::npos)
      << "the copy was not marked for clipboard managers to skip";
  EXPECT_TRUE(eventually([&] { return !card().has_value(); })) << "the card stayed after its words were copied";

  // A second failure raises a new card; Escape puts it away.
  dictate_then_switch_windows();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(eventually([&] { return card().has_value(); }));
  ASSERT_EQ(x_.run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(eventually([&] { return !card().has_value(); })) << "Escape did not put the card away";
  stop_program();

  std::filesystem::remove(data_folder() / "zidivar-diagnostic.log");
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  // The card's page has loaded and asked for its card, and the core holds
  // none to raise: only a new dictation could bring one now.
  ASSERT_TRUE(driver_.ready("failure")) << "the card's page never loaded";
  const auto held = driver_.call("failure", "return await window.__ZIDIVAR__.core.invoke('get_failure_card');", 30s);
  ASSERT_TRUE(held.has_value()) << "the card's page could not ask for its card";
  EXPECT_TRUE(held->is_null()) << "a restart holds the dismissed card again: " << held->dump();
  EXPECT_FALSE(card().has_value()) << "a restart raised the dismissed card again";
  EXPECT_EQ(count(diagnostic_log(), "failwin: the recovery card is up"), 0u);
  EXPECT_EQ(count(diagnostic_log(), heard), 0u) << "the dictated text reached the diagnostic log";
  stop_program();
}

TEST_F(RecoveryCard, show_me_the_row_brings_the_main_window_to_history) {
  introduced_profile();
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  Process other = entry("another window", home_.path() / "second.txt");
  Process target = entry("dictation target", home_.path() / "first.txt");
  dictate_then_switch_windows();
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Geometry> shown = measured_card();
  ASSERT_TRUE(shown.has_value()) << "the card is not on screen at the height its words need";
  EXPECT_FALSE(main_window(true));

  // "Show me the row", the second button. A click that lands before the
  // card's page is wired does nothing, so the card, while it shows, is
  // clicked again until the main window comes forward.
  EXPECT_TRUE(eventually([&] {
    if (const auto now = card()) click(*now, 199, now->height - 27);
    return eventually([&] { return main_window(true); }, 5s);
  })) << "the main window did not come forward";
  EXPECT_TRUE(eventually([&] { return !card().has_value(); }));
  EXPECT_TRUE(eventually([&] { return count(slurp(tap_), "\"zidivar://navigate\"") > 0; }));
  EXPECT_EQ(count(diagnostic_log(), "notice: cleared"), 1u);
  stop_program();
}

// With no window holding the keyboard the words would go nowhere: they are
// not sent, the card says there was no text box, and the History row says
// they were not typed.
TEST_F(RecoveryCard, a_dictation_with_no_window_holding_the_keyboard_raises_the_no_text_box_card) {
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  // No window is open: the window manager names no active window.
  ASSERT_TRUE(eventually([&] {
    const auto active = x_.output_of({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
    return active && (active->find("0x0") != std::string::npos || active->find("not found") != std::string::npos);
  }));
  OtherClient keyboard(x_.display());
  ASSERT_TRUE(keyboard.ok());
  keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
  ASSERT_TRUE(eventually([&] { return count(diagnostic_log(), "state: idle → listening") > 0; }, 30s))
      << "the chord did not start listening";
  const pid_t player = pulse_->start_paplay(speech_);
  ASSERT_GT(player, 0);
  EXPECT_EQ(PulseDaemon::wait(player), 0);
  ASSERT_TRUE(eventually([&] { return count(diagnostic_log(), "failwin: the recovery card is up") > 0; }, 60s))
      << "no recovery card was raised:\n"
      << diagnostic_log();
  EXPECT_GT(count(diagnostic_log(), "text not typed — NoTextField"), 0u);
  // Its detail line makes it taller than the smallest card.
  const std::optional<Geometry> shown = measured_card();
  ASSERT_TRUE(shown.has_value()) << "the card is not on screen at the height its words need";

  const std::string sentence = "Nothing to type into — click a text box first. The words are saved in History.";
  json row;
  ASSERT_TRUE(eventually([&] {
    const json history = json::parse(slurp(data_folder() / "history.json"), nullptr, /*allow_exceptions=*/false);
    if (!history.is_array()) return false;
    for (const json& r : history)
      if (r.value("text", "") == heard && r.contains("outcome")) row = r;
    return !row.is_null();
  }, 30s)) << slurp(data_folder() / "history.json");
  EXPECT_EQ(row["outcome"].value("tag", ""), "not-typed");
  EXPECT_EQ(row["outcome"].value("reason", ""), sentence);

  // "Copy the text" gives the words.
  click(*shown, 73, shown->height - 27);
  EXPECT_TRUE(eventually([&] { return clipboard() == std::string(heard); }))
      << "the clipboard holds " << clipboard().value_or("(nothing)");
  stop_program();
}

}  // namespace
}  // namespace zidivar_test
