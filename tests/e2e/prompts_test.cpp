// The prompt library through the real program: a prompt written on the
// Prompts page, a dictation of three History rows copied inside it (read
// back from the X clipboard) and saved as one note in the vault. Controls are
// found by their accessible names; keys come from another X client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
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

  void seed_profile() {
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    spit(data_folder() / "settings.json",
         R"({"settings_schema": 1, "onboarding_seen": true, "update_auto_check": false, "persist_history": true})");
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    json rows = json::array();
    const std::vector<std::string> words = {"Plan the offsite for March.", "Book the venue by Friday.",
                                            "Ask Dana about the budget."};
    for (std::size_t i = 0; i < words.size(); ++i)
      rows.push_back({{"type", "transcription"}, {"text", words[i]}, {"timestamp_ms", now - 60000 + 1000 * static_cast<long>(i)},
                      {"session", "run#1"}});
    spit(data_folder() / "history.json", rows.dump());
    for (const char* f : {"settings.json", "history.json"}) ::chmod((data_folder() / f).c_str(), 0600);
  }

  Process start() {
    std::vector<std::string> vars;
    for (const std::string& var : env())
      if (!var.starts_with("NO_AT_BRIDGE=")) vars.push_back(var);
    vars.push_back("NO_AT_BRIDGE=0");
    return Process({ZIDIVAR_EXECUTABLE}, vars);
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x_.run(args), 0) << args[1];
  }
  bool open_page(Accessibility& a11y, const std::string& link, const std::string& sentence) {
    return eventually([&] { return a11y.press(app, "link", link, 2s) && a11y.text_holding(app, sentence, 2s); }, 60s);
  }
  std::string clipboard() {
    return x_.output_of({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, 5s).value_or("");
  }
};

TEST_F(PromptsProgram, a_prompt_made_on_the_page_wraps_three_history_rows_on_the_clipboard_and_the_rows_become_one_note) {
  seed_profile();
  Process program = start();
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(eventually([&] { return main_window(true); }, 60s)) << "no main window";
  Accessibility a11y(x_.display(), bus_.address());
  ASSERT_TRUE(a11y.ok()) << "no accessibility bus to read the program's pages";

  // A prompt of the user's own, written in the card's editor.
  ASSERT_TRUE(open_page(a11y, "Prompts", "Prompts are instructions for an AI model")) << a11y.applications();
  ASSERT_TRUE(a11y.press(app, "push button", "+ New prompt"));
  xdotool({"search", "--onlyvisible", "--name", "Voice Typing", "windowfocus", "--sync"});
  std::this_thread::sleep_for(500ms);
  xdotool({"type", "--delay", "30", "Meeting minutes"});
  xdotool({"key", "Tab"});
  xdotool({"type", "--delay", "20", "Minutes with owners: {{note}}"});
  ASSERT_TRUE(a11y.press(app, "push button", "Save prompt"));
  ASSERT_TRUE(eventually([&] {
    const json s = settings();
    return s.is_object() && s.contains("prompts") && s["prompts"]["custom"].size() == 1 &&
           s["prompts"]["custom"][0].value("name", "") == "Meeting minutes";
  })) << slurp(data_folder() / "settings.json");
  EXPECT_EQ(settings()["prompts"]["custom"][0].value("body", ""), "Minutes with owners: {{note}}");

  // The dictation's three rows, copied inside it: the words come from History, oldest first.
  ASSERT_TRUE(open_page(a11y, "History", "of 200 entries"));
  ASSERT_TRUE(a11y.press(app, "push button", "With a prompt: the whole dictation"))
      << "roles of that name: " << a11y.roles_named(app, "With a prompt: the whole dictation");
  ASSERT_TRUE(a11y.press(app, "menu item", "Meeting minutes"));
  const std::string expected =
      "Minutes with owners: Plan the offsite for March. Book the venue by Friday. Ask Dana about the budget.";
  EXPECT_TRUE(eventually([&] { return clipboard() == expected; }, 15s)) << "the clipboard holds: " << clipboard();
  EXPECT_TRUE(a11y.text_holding(app, "Copied the whole dictation with “Meeting minutes”.", 10s));
  const auto targets = x_.output_of({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, 5s).value_or("");
  EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;

  // The same rows saved as one note, found in the vault.
  ASSERT_TRUE(a11y.press(app, "push button", "Save as a RoroVer note"));
  const auto note = data_folder() / "notes" / "Plan the offsite for March.md";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(note); }, 15s));
  EXPECT_EQ(slurp(note), "Plan the offsite for March. Book the venue by Friday. Ask Dana about the budget.\n");
  EXPECT_TRUE(a11y.text_holding(app, "Saved to RoroVer as", 10s));
  EXPECT_FALSE(program.poll()) << "the program ended by itself";
}

}  // namespace
}  // namespace zidivar_test
