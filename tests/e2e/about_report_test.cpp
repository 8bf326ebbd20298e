// The About page's problem report as a user makes it, in the real program:
// the page reached from the sidebar, the short summary copied to the real
// clipboard, and the diagnostic file saved through the real GTK save dialog,
// whose name field is typed into from another X client. Controls of the page
// are found by their accessible names, so the test knows nothing of layout.
#include <filesystem>
#include <string>
#include <vector>

#include "accessibility.h"
#include "builtin_model_kind.h"
#include "launch_fixture.h"
#include "support/files.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;

// What the page counts: UTF-16 code units of the text.
std::size_t utf16_length(const std::string& utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

class AboutReport : public LaunchTest {
 protected:
  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }
  std::size_t log_lines_with(std::string_view piece) const {
    const std::string log = diagnostic_log();
    std::size_t n = 0;
    for (auto at = log.find(piece); at != std::string::npos; at = log.find(piece, at + piece.size())) ++n;
    return n;
  }
  std::optional<std::string> clipboard() {
    return x_.output_of({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, 5s);
  }
  // The save dialog, given the keyboard: GTK titles it after the program.
  bool focus_save_dialog() {
    return x_.focus("^Save the diagnostic log$", 20s);
  }
};

TEST_F(AboutReport, copies_the_summary_and_saves_the_diagnostic_file_through_the_real_save_dialog) {
  introduced_profile();
  Process app = launch_accessible();
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually([&] { return log_lines_with("transcribe: model ready in ") > 0; }, 90s))
      << "the speech model never finished loading";
  Accessibility page(x_.display(), bus_.address());
  ASSERT_TRUE(page.ok()) << "no accessibility bus to read the program's pages";
  // A press that lands before the page's scripts have wired the sidebar is
  // an ordinary link to "#", so the sidebar is pressed until the page shows.
  ASSERT_TRUE(eventually(
      [&] {
        return page.press("zidivar", "link", "About", 2s) &&
               page.text_holding("zidivar", "ZidiVar writes a diagnostic for you and never sends it anywhere.", 2s);
      },
      60s))
      << "the sidebar's About entry did not show the About page with its Report a problem block";

  // The short summary, on the real clipboard, with the page saying how long it is.
  ASSERT_TRUE(page.press("zidivar", "push button", "Copy short summary"));
  std::optional<std::string> summary;
  ASSERT_TRUE(eventually([&] { return (summary = clipboard()) && summary->starts_with("ZidiVar diagnostic summary"); }))
      << "the summary never reached the clipboard; the page said: "
      << page.text_holding("zidivar", "opy", 1s).value_or("nothing");
  // The summary's own facts, built now, under its header; the start-up block
  // further down, from the log, was written while the model was loading.
  const std::size_t model_line = summary->find("Speech model  : ");
  ASSERT_NE(model_line, std::string::npos) << *summary;
  EXPECT_EQ(summary->substr(model_line, summary->find('\n', model_line) - model_line),
            zidivar_lib::transcribe::builtin_model_kind::real
                ? "Speech model  : the built-in English model"
                : "Speech model  : the built-in stand-in model, which types meaningless words")
      << "the summary was built after the model was ready";
  EXPECT_LT(model_line, summary->find("Log           : ")) << "the facts are not under the summary's header";
  // The model loads first, so its line can be older than the log's recent end
  // that fits; the summary then says that older entries are not shown.
  EXPECT_TRUE(summary->find("transcribe: model ready in ") != std::string::npos ||
              summary->find("NOT SHOWN \u2014 this is the recent end of the log.") != std::string::npos)
      << "the log's recent end is not in it";
  EXPECT_EQ(summary->find(home_.path().string()), std::string::npos) << "a full path reached the summary";
  EXPECT_TRUE(page.text_holding("zidivar", "Copied — " + std::to_string(utf16_length(*summary)) +
                                               " characters, short enough to paste."))
      << "the page did not confirm the copy with the summary's length";

  // Saved where the user typed, in a folder whose name has a space.
  const auto folder = home_.path() / "my reports";
  std::filesystem::create_directory(folder);
  const auto chosen = folder / "zidivar report.log";
  ASSERT_TRUE(page.press("zidivar", "push button", "Save diagnostic file…"));
  ASSERT_TRUE(focus_save_dialog()) << "the save dialog did not appear";
  ASSERT_EQ(x_.run({"xdotool", "key", "--clearmodifiers", "ctrl+a"}), 0);
  ASSERT_EQ(x_.run({"xdotool", "type", "--delay", "5", chosen.string()}, 30s), 0);
  ASSERT_EQ(x_.run({"xdotool", "key", "Return"}), 0);
  ASSERT_TRUE(eventually([&] { return log_lines_with("diagnostic save: the log was copied to a chosen location") == 1; }))
      << "the file was never saved";
  const std::string saved = slurp(chosen);
  EXPECT_TRUE(saved.starts_with("ZidiVar — diagnostic log\n")) << saved.substr(0, 200);
  EXPECT_NE(saved.find("App version   : "), std::string::npos);
  // A copy of the log as it was; the log has grown by the save's own line since.
  EXPECT_TRUE(diagnostic_log().starts_with(saved));
  EXPECT_TRUE(page.text_holding("zidivar", "Saved. Attach the file to an email to support@zidivar.app"))
      << "the page did not confirm the save";
  EXPECT_FALSE(page.text_holding("zidivar", chosen.filename().string(), 1s)) << "the page showed the chosen path";

  // Cancelled: nothing written, nothing said, nothing logged.
  std::filesystem::remove(chosen);
  ASSERT_TRUE(page.press("zidivar", "push button", "Save diagnostic file…"));
  ASSERT_TRUE(focus_save_dialog());
  ASSERT_EQ(x_.run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(eventually([&] { return !page.text_holding("zidivar", "Saved. Attach", 200ms); }))
      << "the earlier confirmation stayed after a cancelled save";
  EXPECT_FALSE(page.text_holding("zidivar", "could not be saved", 2s)) << "a cancelled dialog was reported as a failure";
  EXPECT_FALSE(std::filesystem::exists(chosen));
  EXPECT_EQ(log_lines_with("diagnostic save:"), 1u);

  EXPECT_FALSE(app.poll()) << "the program ended by itself";
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(generous()), 0);
}

}  // namespace
}  // namespace zidivar_test
