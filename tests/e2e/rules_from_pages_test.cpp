// The user's own rules, through the real program: a dictionary rule and a
// snippet typed into the Dictionary and Snippets pages, a dictation that uses
// both (the scripted recogniser hears the raw words), the changed text typed
// into another program, the History row's fix chips, and Make a rule from
// that row saving the rule the page prefilled. Controls are found by their
// accessible names; keys come from another X client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility.h"
#include "speaking_fixture.h"
#include "support/files.h"
// Last: Xlib's None and Bool macros would break gtest's and json's templates.
#include "platform/x_keyboard.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr const char* heard_words = "Send the jason file then insert sig";
// The accessibility tree names the application after its executable.
constexpr const char* app = "zidivar-scripted";

class RulesFromPages : public SpeakingTest {
 protected:
  void SetUp() override { speaking_set_up(3.0); }

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }
  json file(const std::string& name) const {
    return json::parse(slurp(data_folder() / name), nullptr, /*allow_exceptions=*/false);
  }
  // The settings file's transforms; an empty object until the page saved
  // some, so a check made before the page's answer reached the file reads
  // as "not yet" rather than throwing.
  json transforms() const {
    const json s = file("settings.json");
    return s.is_object() && s.contains("transforms") && s["transforms"].is_object() ? s["transforms"] : json::object();
  }
  bool log_holds(const std::string& piece) const { return diagnostic_log().find(piece) != std::string::npos; }

  void start_program() {
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    const json settings{{"settings_schema", 1},   {"mic", "Virtual Microphone"}, {"shortcut", "Ctrl+Alt+D"},
                        {"dictation_mode", "flow"}, {"silence_ms", 1500},         {"inject_mode", "paste"},
                        {"trailing_space", false}, {"onboarding_seen", true},     {"update_auto_check", false},
                        {"sounds_enabled", false}};
    spit(data_folder() / "settings.json", settings.dump(2));
    ::chmod((data_folder() / "settings.json").c_str(), 0600);
    spit(transcript_, heard_words);
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    // The accessibility bridge on, so the pages publish their controls.
    std::vector<std::string> vars = accessible_env();
    vars.push_back("PULSE_SERVER=" + pulse_->server());
    vars.push_back("ZIDIVAR_SCRIPTED_TRANSCRIPT=" + transcript_.string());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    app_ = Process({ZIDIVAR_SCRIPTED_EXECUTABLE}, vars);
#endif
    ASSERT_TRUE(app_.started());
    ASSERT_TRUE(eventually([&] { return log_holds("registered global shortcut: Ctrl+Alt+D"); }, 60s));
    ASSERT_TRUE(eventually([&] { return log_holds("transcribe: model ready in "); }, 90s));
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x_.run(args, 30s), 0) << args[1];
  }
  // The main window takes the keyboard, so typed keys reach the page's field.
  void focus_main_window() {
    ASSERT_TRUE(x_.focus("Voice Typing")) << "no window \"Voice Typing\" to give the keyboard";
  }
  // Types `text` into the page's field of that name once it holds the focus,
  // then leaves it with Tab once every key reached it: keys sent before the
  // focus landed, or a Tab that overtook the last keys, would be lost.
  void type_into(Accessibility& a11y, const std::string& field, const std::string& text) {
    ASSERT_TRUE(a11y.focuses(app, field)) << field << " never took the focus; it is on "
                                          << a11y.focused_name(app, 0ms).value_or("nothing");
    xdotool({"type", "--delay", "40", text});
    ASSERT_TRUE(a11y.focus_holds(app, text)) << field << " never held \"" << text << "\"";
    xdotool({"key", "Tab"});
  }

  bool tapped_listening() {
    std::istringstream lines(slurp(tap_));
    for (std::string line; std::getline(lines, line);) {
      const json e = json::parse(line, nullptr, false);
      if (e.is_object() && e.value("event", "") == "zidivar://state" && e["payload"].is_object() &&
          e["payload"].value("state", "") == "listening")
        return true;
    }
    return false;
  }

  json history_row_holding(const std::string& piece) {
    const json rows = file("history.json");
    if (rows.is_array())
      for (const json& r : rows)
        if (r.is_object() && r.value("text", "").find(piece) != std::string::npos) return r;
    return json();
  }

  std::filesystem::path transcript_ = home_.path() / "heard.txt";
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  Process app_;
};

TEST_F(RulesFromPages, a_rule_and_a_snippet_made_on_the_pages_change_the_typed_text_show_on_the_row_and_make_a_rule_saves_its_prefill) {
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  Accessibility a11y(x_.display(), bus_.address());
  ASSERT_TRUE(a11y.ok()) << "no accessibility bus to read the program's pages";

  // A replacement, typed into the row that + Add puts on top.
  ASSERT_TRUE(a11y.open_page(app, "Dictionary", "A replacement rewrites the word as it was heard"))
      << "applications on the bus: " << a11y.applications();
  ASSERT_TRUE(a11y.press(app, "push button", "+ Add"));
  ASSERT_NO_FATAL_FAILURE(focus_main_window());
  ASSERT_NO_FATAL_FAILURE(type_into(a11y, "Heard as", "jason"));
  ASSERT_NO_FATAL_FAILURE(type_into(a11y, "Write as", "JSON"));
  // New rows go on top of the rules the profile already had.
  const auto first_rule = [&] {
    const json rules = transforms().value("dictionary", json());
    return rules.is_array() && !rules.empty() ? rules.front() : json();
  };
  ASSERT_TRUE(eventually([&] { return first_rule() == json{{"from", "jason"}, {"to", "JSON"}}; }))
      << transforms().dump();

  // A snippet, typed into the open card that + Add puts on top.
  ASSERT_TRUE(a11y.open_page(app, "Snippets", "Say a trigger phrase and ZidiVar types the saved block"));
  ASSERT_TRUE(a11y.press(app, "push button", "+ Add"));
  ASSERT_NO_FATAL_FAILURE(focus_main_window());
  ASSERT_NO_FATAL_FAILURE(type_into(a11y, "When I say", "insert sig"));
  ASSERT_NO_FATAL_FAILURE(type_into(a11y, "Type this", "Cheers Ada"));
  ASSERT_TRUE(eventually([&] {
    return transforms().value("snippets", json()) == json::parse(R"([{"trigger":"insert sig","expansion":"Cheers Ada"}])");
  })) << transforms().dump();

  // The dictation, delivered into a text field of another program.
  const auto out = home_.path() / "typed.txt";
  Process entry = x_.start({ZIDIVAR_GTK_ENTRY, "--title", "dictation target", "--out", out.string()},
                           {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}});
  ASSERT_TRUE(x_.focus("dictation target")) << "no window \"dictation target\" to give the keyboard";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out.string() + ".focused"); }, 30s));
  {
    OtherClient keyboard(x_.display());
    ASSERT_TRUE(keyboard.ok());
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
  }
  ASSERT_TRUE(eventually([&] { return tapped_listening(); }, 30s)) << "the chord did not start listening";
  const pid_t player = pulse_->start_paplay(speech_);
  ASSERT_GT(player, 0);
  EXPECT_EQ(PulseDaemon::wait(player), 0);
  json row;
  ASSERT_TRUE(eventually([&] { return !(row = history_row_holding("JSON")).is_null(); }, 60s))
      << "no History row holds the replaced word: " << slurp(data_folder() / "history.json");
  const std::string text = row.value("text", "");
  EXPECT_NE(text.find("Cheers Ada"), std::string::npos) << text;
  EXPECT_EQ(text.find("jason"), std::string::npos) << text;
  EXPECT_EQ(text.find("insert sig"), std::string::npos) << text;
  ASSERT_TRUE(eventually([&] { return slurp(out).find("JSON") != std::string::npos; }, 30s))
      << "the other program received: " << slurp(out);
  EXPECT_EQ(slurp(out), text) << "the typed text is not the row's text";

  // The row's fix chips, as a screen reader names them.
  ASSERT_TRUE(a11y.open_page(app, "History", "of 200 entries"));
  EXPECT_TRUE(a11y.shows(app, "Dictionary replaced “jason” with “JSON”, once"));
  EXPECT_TRUE(a11y.press(app, "push button", "A snippet expanded. Show which"));
  EXPECT_TRUE(a11y.shows(app, "Show the snippet “insert sig”"));

  // Make a rule from the row: its words prefill "heard as", the caret waits
  // in "write as", and what the user writes there is saved with them.
  ASSERT_TRUE(a11y.press(app, "push button", "Make a rule"));
  ASSERT_TRUE(a11y.text_holding(app, "A new rule applies to future dictations"));
  ASSERT_NO_FATAL_FAILURE(focus_main_window());
  ASSERT_NO_FATAL_FAILURE(type_into(a11y, "Write as", "Sent it"));
  std::string heard = text;
  while (!heard.empty() && (heard.back() == '.' || heard.back() == ' ')) heard.pop_back();
  EXPECT_TRUE(eventually([&] { return first_rule() == json{{"from", heard}, {"to", "Sent it"}}; })) << transforms().dump();
  EXPECT_EQ(transforms()["dictionary"][1], (json{{"from", "jason"}, {"to", "JSON"}}));
  EXPECT_TRUE(a11y.press(app, "push button", "← Back to History"));
  EXPECT_FALSE(app_.poll()) << "the program ended by itself";
}

}  // namespace
}  // namespace zidivar_test
