// The prompt library through the real program: a prompt written on the
// Prompts page, a dictation of three History rows copied inside it (read
// back from the X clipboard) and saved as one note in the vault, and rows
// ticked in History's select mode across two dictations going the same two
// ways through the bar. Controls are found by their accessible names; keys
// come from another X client. With ZIDIVAR_E2E_SHOTS naming a folder, the
// bar's screens are written there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility.h"
#include "launch_fixture.h"
#include "support/files.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr const char* app = "zidivar";

class PromptsProgram : public LaunchTest {
 protected:
  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  json settings() const { return json::parse(slurp(data_folder() / "settings.json"), nullptr, false); }

  struct Segment {
    std::string text, session;
    std::string name = {};
  };
  // History's rows, oldest first, a second apart; `settings` is the whole settings file.
  void seed_profile(const std::vector<Segment>& segments, const std::string& settings_text) {
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    spit(data_folder() / "settings.json", settings_text);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    json rows = json::array();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      json row = {{"type", "transcription"}, {"text", segments[i].text},
                  {"timestamp_ms", now - 60000 + 1000 * static_cast<long>(i)}, {"session", segments[i].session}};
      if (!segments[i].name.empty()) row["name"] = segments[i].name;
      rows.push_back(row);
    }
    spit(data_folder() / "history.json", rows.dump());
    for (const char* f : {"settings.json", "history.json"}) ::chmod((data_folder() / f).c_str(), 0600);
  }
  void seed_profile() {
    seed_profile({{"Plan the offsite for March.", "run#1"}, {"Book the venue by Friday.", "run#1"},
                  {"Ask Dana about the budget.", "run#1"}},
                 R"({"settings_schema": 1, "onboarding_seen": true, "update_auto_check": false, "persist_history": true})");
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x_.run(args), 0) << args[1];
  }
  // Types `text` into the page's field of that name once it holds the focus,
  // and returns once the field holds every key: a press of a page's button
  // reaches the page over the accessibility bus, ahead of keys the page has
  // not yet read, so a Save pressed at once saves the words typed so far.
  void type_into(Accessibility& a11y, const std::string& field, const std::string& text) {
    ASSERT_TRUE(a11y.focuses(app, field)) << field << " never took the focus; it is on "
                                          << a11y.focused_name(app, 0ms).value_or("nothing");
    xdotool({"type", "--delay", "30", text});
    ASSERT_TRUE(a11y.focus_holds(app, text)) << field << " never held \"" << text << "\"";
  }
  std::string clipboard() {
    return x_.output_of({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, 5s).value_or("");
  }
  // A picture of the screen for the record, when the run asks for them.
  void shot(const std::string& name) {
    if (const char* dir = std::getenv("ZIDIVAR_E2E_SHOTS"))
      (void)x_.run({"import", "-window", "root", (std::filesystem::path(dir) / (name + ".png")).string()}, 20s);
  }
};

TEST_F(PromptsProgram, a_prompt_made_on_the_page_wraps_three_history_rows_on_the_clipboard_and_the_rows_become_one_note) {
  seed_profile();
  Process program = launch_accessible();
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(eventually([&] { return main_window(true); }, 60s)) << "no main window";
  Accessibility a11y(x_.display(), bus_.address());
  ASSERT_TRUE(a11y.ok()) << "no accessibility bus to read the program's pages";

  // A prompt of the user's own, written in the card's editor.
  ASSERT_TRUE(a11y.open_page(app, "Prompts", "Prompts are instructions for an AI model")) << a11y.applications();
  ASSERT_TRUE(a11y.press(app, "push button", "+ New prompt"));
  ASSERT_TRUE(x_.focus("Voice Typing")) << "no window \"Voice Typing\" to give the keyboard";
  ASSERT_NO_FATAL_FAILURE(type_into(a11y, "Name", "Meeting minutes"));
  xdotool({"key", "Tab"});
  ASSERT_NO_FATAL_FAILURE(type_into(a11y, "Prompt", "Minutes with owners: {{note}}"));
  ASSERT_TRUE(a11y.press(app, "push button", "Save prompt"));
  ASSERT_TRUE(eventually([&] {
    const json s = settings();
    return s.is_object() && s.contains("prompts") && s["prompts"]["custom"].size() == 1 &&
           s["prompts"]["custom"][0].value("name", "") == "Meeting minutes";
  })) << slurp(data_folder() / "settings.json");
  EXPECT_EQ(settings()["prompts"]["custom"][0].value("body", ""), "Minutes with owners: {{note}}");

  // The dictation's three rows, copied inside it: the words come from History, oldest first.
  ASSERT_TRUE(a11y.open_page(app, "History", "of 200 entries"));
  ASSERT_TRUE(a11y.press(app, "push button", "With a prompt: the whole dictation"))
      << "roles of that name: " << a11y.roles_named(app, "With a prompt: the whole dictation");
  ASSERT_TRUE(a11y.press(app, "menu item", "Meeting minutes"));
  const std::string expected =
      "Minutes with owners: Plan the offsite for March. Book the venue by Friday. Ask Dana about the budget.";
  EXPECT_TRUE(eventually([&] { return clipboard() == expected; })) << "the clipboard holds: " << clipboard();
  EXPECT_TRUE(a11y.text_holding(app, "Copied the whole dictation with “Meeting minutes”.", generous()));
  const auto targets = x_.output_of({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, 5s).value_or("");
  EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;

  // The same rows saved as one note, found in the vault.
  ASSERT_TRUE(a11y.press(app, "push button", "Save as a RoroVer note"));
  const auto note = data_folder() / "notes" / "Plan the offsite for March.md";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(note); }));
  EXPECT_EQ(slurp(note), "Plan the offsite for March. Book the venue by Friday. Ask Dana about the budget.\n");
  EXPECT_TRUE(a11y.text_holding(app, "Saved to RoroVer as", generous()));
  EXPECT_FALSE(program.poll()) << "the program ended by itself";
}

TEST_F(PromptsProgram, rows_ticked_across_two_dictations_go_through_the_bar_into_a_prompt_and_one_note) {
  // Two dictations, the first named; the ticks take its first and last
  // segments and the second's last, so neither dictation is whole.
  seed_profile({{"Plan the offsite for March.", "run#1", "Offsite week"},
                {"Book the venue by Friday.", "run#1"},
                {"Ask Dana about the budget.", "run#1"},
                {"Send the agenda on Monday.", "run#2"},
                {"Invite the new hires.", "run#2"}},
               R"({"settings_schema": 1, "onboarding_seen": true, "update_auto_check": false, "persist_history": true,)"
               R"( "prompts": {"custom": [{"id": "p-minutes", "name": "Meeting minutes",)"
               R"( "body": "Minutes with owners: {{note}}"}], "default_id": null}})");
  Process program = launch_accessible();
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(eventually([&] { return main_window(true); }, 60s)) << "no main window";
  Accessibility a11y(x_.display(), bus_.address());
  ASSERT_TRUE(a11y.ok()) << "no accessibility bus to read the program's pages";

  ASSERT_TRUE(a11y.open_page(app, "History", "of 200 entries"));
  ASSERT_TRUE(a11y.press(app, "push button", "Select"));
  for (const char* words : {"Plan the offsite for March.", "Ask Dana about the budget.", "Invite the new hires."})
    ASSERT_TRUE(a11y.press_in(app, "list item", words, "check box", "Select this dictation")) << words;
  ASSERT_TRUE(a11y.text_holding(app, "3 selected", generous())) << "the bar did not count the ticks";

  // With a prompt ▾: the ticked rows' words, oldest first, one run per
  // dictation joined by a blank line; a part of a dictation carries no name.
  ASSERT_TRUE(a11y.press(app, "push button", "With a prompt \u25be"));
  ASSERT_TRUE(a11y.shows(app, "menu item", "Meeting minutes", generous())) << "the chooser did not open under the bar";
  shot("history-bar-prompt-chooser");
  ASSERT_TRUE(a11y.press(app, "menu item", "Meeting minutes"));
  const std::string expected =
      "Minutes with owners: Plan the offsite for March. Ask Dana about the budget.\n\nInvite the new hires.";
  EXPECT_TRUE(eventually([&] { return clipboard() == expected; })) << "the clipboard holds: " << clipboard();
  EXPECT_EQ(a11y.text_holding(app, "Paste it into any AI chat.", generous()).value_or("no copy line"),
            "Copied 2 dictations with “Meeting minutes”, oldest first. Paste it into any AI chat.");
  const auto targets = x_.output_of({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, 5s).value_or("");
  EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;

  // Save as note ▾ → One note: the same text in the vault, titled by its first words.
  ASSERT_TRUE(a11y.press(app, "push button", "Save as note \u25be"));
  ASSERT_TRUE(a11y.press(app, "menu item", "One note All 3 in one note, oldest first"))
      << "roles of that name: " << a11y.roles_named(app, "One note All 3 in one note, oldest first");
  const auto note = data_folder() / "notes" / "Plan the offsite for March.md";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(note); }));
  EXPECT_EQ(slurp(note), "Plan the offsite for March. Ask Dana about the budget.\n\nInvite the new hires.\n");
  EXPECT_EQ(a11y.text_holding(app, "to RoroVer", generous()).value_or("no saved line"),
            "Saved 3 dictations to RoroVer as one note, “Plan the offsite for March”.");
  EXPECT_TRUE(a11y.text_holding(app, "3 selected", generous())) << "select mode did not stay on with the same ticks";
  shot("history-bar-saved-note");
  int notes = 0;
  for (const auto& file : std::filesystem::directory_iterator(data_folder() / "notes"))
    notes += file.path().extension() == ".md";
  EXPECT_EQ(notes, 1) << "One note makes one file";
  EXPECT_FALSE(program.poll()) << "the program ended by itself";
}

}  // namespace
}  // namespace zidivar_test
