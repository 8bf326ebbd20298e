// The notes window as a user meets it in the real program: reached from the
// main window's RoroVer page, a note typed into it with real key presses from
// another X client, the words of a dictation arriving at the caret like in
// any other text field, and the note found again, as a Markdown file and in
// the window, after the program was started anew. Controls are pressed by
// their accessible names; the note's text field is clicked where it shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility.h"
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
// The accessibility bus names the program by its executable.
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
constexpr const char* program = "zidivar-scripted";
#else
constexpr const char* program = "zidivar";
#endif

class NotesWindow : public SpeakingTest {
 protected:
  NotesWindow() : SpeakingTest(/*window_manager=*/false) {}
  void SetUp() override { speaking_set_up(1.5); }

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::filesystem::path notes_folder() const { return data_folder() / "notes"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }

  // The program with its accessibility bridge on, dictating in Polished mode
  // with a pause of a second and a half ending the session, delivering by
  // `inject_mode` the `words` its recogniser hears.
  Process start_program(const std::string& inject_mode = "paste", const std::string& words = heard) {
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    const auto settings = data_folder() / "settings.json";
    if (!std::filesystem::exists(settings)) {
      const json record{{"settings_schema", 1},     {"mic", "Virtual Microphone"}, {"shortcut", "Ctrl+Alt+D"},
                        {"dictation_mode", "flow"}, {"silence_ms", 1500},          {"inject_mode", inject_mode},
                        {"trailing_space", false},  {"onboarding_seen", true},     {"update_auto_check", false},
                        {"sounds_enabled", false}};
      spit(settings, record.dump(2));
      ::chmod(settings.c_str(), 0600);
    }
    spit(transcript_, words);
    std::vector<std::string> vars = accessible_env();
    vars.push_back("PULSE_SERVER=" + pulse_->server());
    vars.push_back("ZIDIVAR_SCRIPTED_TRANSCRIPT=" + transcript_.string());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    vars.push_back(driver_.variable());
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    return Process({ZIDIVAR_SCRIPTED_EXECUTABLE}, vars);
#else
    return Process({ZIDIVAR_EXECUTABLE}, vars);
#endif
  }

  bool ready(std::size_t starts) {
    const std::string log = diagnostic_log();
    std::size_t n = 0;
    for (auto at = log.find("transcribe: model ready in "); at != std::string::npos;
         at = log.find("transcribe: model ready in ", at + 1))
      ++n;
    return n >= starts;
  }

  // The notes window's place on the screen, once it shows.
  struct Geometry {
    int x = -1, y = -1, width = 0, height = 0;
  };
  Geometry notes_window() { return window_named("^RoroVer$"); }
  Geometry window_named(const std::string& name) {
    Geometry g;
    const auto out = x_.output_of({"xdotool", "search", "--onlyvisible", "--name", name, "getwindowgeometry", "--shell"});
    std::istringstream lines(out.value_or(""));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("X=")) g.x = std::stoi(line.substr(2));
      if (line.starts_with("Y=")) g.y = std::stoi(line.substr(2));
      if (line.starts_with("WIDTH=")) g.width = std::stoi(line.substr(6));
      if (line.starts_with("HEIGHT=")) g.height = std::stoi(line.substr(7));
    }
    return g;
  }
  void click(int x, int y) {
    x_.run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }
  void type(const std::string& text) { x_.run({"xdotool", "type", "--delay", "30", text}, 60s); }

  // The main window's RoroVer entry, then, once its page shows, the page's
  // icon beside its title, which brings the notes window forward asking for
  // no note; both where they show in the main window's own size. A click
  // that lands before the page's scripts are wired does nothing, so both are
  // clicked until the window shows. No width when it never did.
  Geometry bring_notes_window_forward() {
    Geometry main;
    if (!eventually([&] { return (main = window_named("Voice Typing")).width > 0; }, 30s)) {
      ADD_FAILURE() << "no main window";
      return {};
    }
    Geometry g;
    eventually(
        [&] {
          click(main.x + 88, main.y + 220);
          if (!driver_.becomes("main", "document.getElementById('rorover-pop')?.offsetParent != null", 5s))
            return false;
          click(main.x + 392, main.y + 78);
          return (g = notes_window()).width > 0;
        },
        60s);
    return g;
  }

  // "+ New note" in the window's rail, then `title` typed as a user types:
  // the note's file, once the title names it.
  std::optional<std::filesystem::path> new_note(const Geometry& g, const std::string& title) {
    if (!x_.focus("^RoroVer$")) {
      ADD_FAILURE() << "the notes window could not be given the keyboard";
      return std::nullopt;
    }
    // A press while the page still reads the vault makes no note: pressed
    // again until one is on disk, each press given time to save its note.
    const bool made = eventually(
        [&] {
          click(g.x + 90, g.y + 67);
          return wait_until([&] { return !std::filesystem::is_empty(notes_folder()); }, 5s);
        },
        30s);
    if (!made) {
      ADD_FAILURE() << "+ New note wrote no file";
      return std::nullopt;
    }
    // The page takes keys at its own pace: each field is done once its words are on disk.
    type(title);
    const auto file = notes_folder() / (title + ".md");
    if (!eventually([&] { return std::filesystem::exists(file); }, 10s)) {
      ADD_FAILURE() << "the title was not saved as the file's name";
      return std::nullopt;
    }
    return file;
  }

  // Clicks the note's body where it shows until it holds the focus.
  bool click_into_body(const Geometry& g) {
    return eventually([&] {
      click(g.x + g.width * 2 / 3, g.y + g.height / 2);
      return driver_.becomes("notes", "document.activeElement?.id === 'note-body'", 5s);
    }, 60s);
  }

  // The dictation chord pressed on the keyboard, then the speech played into
  // the microphone to its end.
  void dictate() {
    OtherClient keyboard(x_.display());
    ASSERT_TRUE(keyboard.ok());
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
    ASSERT_TRUE(eventually([&] {
      for (const json& s : states())
        if (s.value("state", "") == "listening") return true;
      return false;
    }, 30s)) << "the chord did not start listening";
    const pid_t player = pulse_->start_paplay(speech_);
    ASSERT_GT(player, 0);
    EXPECT_EQ(PulseDaemon::wait(player), 0);
  }

  std::vector<json> states() {
    std::vector<json> out;
    std::istringstream lines(slurp(tap_));
    for (std::string line; std::getline(lines, line);) {
      if (lines.eof()) break;
      const json e = json::parse(line, nullptr, false);
      if (e.is_object() && e.value("event", "") == "zidivar://state") out.push_back(e["payload"]);
    }
    return out;
  }

  std::filesystem::path transcript_ = home_.path() / "heard.txt";
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  // Reads the pages, to wait for what a click did; every press is a real one.
  EventTap driver_tap_{tap_};
  PageDriver driver_{home_.path() / "driver.fifo", driver_tap_};
};

TEST_F(NotesWindow, a_note_typed_and_dictated_into_is_a_markdown_file_that_comes_back_after_a_restart) {
#ifndef ZIDIVAR_SCRIPTED_EXECUTABLE
  GTEST_SKIP() << "no program with a scripted recogniser";
#endif
  Process app = start_program();
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually([&] { return ready(1); }, 90s)) << "the speech model never finished loading";
  // (The accessibility tree is read only after the restart: the library
  // keeps one connection for the process, so one process reads one
  // program's tree.)
  const Geometry g = bring_notes_window_forward();
  ASSERT_GT(g.width, 0) << "the RoroVer page's icon did not bring the notes window forward";
  EXPECT_TRUE(std::filesystem::is_empty(notes_folder())) << "bringing the window forward made a note";

  // "+ New note" in its rail, then a title and a body typed as a user types.
  const auto made = new_note(g, "Groceries");
  ASSERT_TRUE(made);
  const std::filesystem::path file = *made;
  // The click reaches the page by its own road: keys sent before the body
  // holds the focus find the title still holding it.
  ASSERT_TRUE(click_into_body(g)) << "the note's body never took the focus";
  type("milk and eggs ");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file) && slurp(file) == "milk and eggs \n"; }, 30s))
      << "the typed note is not on disk as Groceries.md: " << (std::filesystem::exists(file) ? slurp(file) : "(none)");
  EXPECT_FALSE(std::filesystem::exists(notes_folder() / "Untitled.md")) << "the new note's first file stayed behind";

  // Dictated into the focused note, the words land at the caret.
  dictate();
  if (HasFatalFailure()) return;
  const std::string expected = std::string("milk and eggs ") + heard + "\n";
  EXPECT_TRUE(eventually([&] { return slurp(file) == expected; }, 60s))
      << "the dictated words did not land at the caret: " << slurp(file);

  // A new start of the program lists the note and opens it in the window.
  app = Process();
  ASSERT_TRUE(eventually([&] { return !notes_window().width; }));
  Process again = start_program();
  ASSERT_TRUE(eventually([&] { return ready(2); }, 90s)) << "the second start never finished loading";
  Accessibility second(x_.display(), bus_.address());
  ASSERT_TRUE(second.ok()) << "no accessibility bus to read the program's pages";
  ASSERT_TRUE(eventually(
      [&] {
        return second.press(program, "link", "RoroVer", 2s) &&
               second.text_holding(program, "Groceries", 2s).has_value();
      },
      60s))
      << "the RoroVer page does not list the note after a restart";
  EXPECT_EQ(slurp(file), expected);
}

// A typed dictation of 500 characters, some of them off the layout (so they
// go through keys bound for the moment), lands in the note exactly: the page
// keeps up with a burst of keys as a GTK text field does.
TEST_F(NotesWindow, a_long_typed_dictation_arrives_in_the_note_exactly) {
#ifndef ZIDIVAR_SCRIPTED_EXECUTABLE
  GTEST_SKIP() << "no program with a scripted recogniser";
#endif
  // Seven sentences, 547 characters.
  std::string words;
  for (int i = 0; i < 7; ++i)
    words += i % 2 ? "The café charges 5 € for a crème brûlée, naïve but fine; Grüße an alle. "
                   : "Send the quarterly numbers to Priya before the Thursday review, and copy the team. ";
  words.pop_back();
  Process app = start_program("type", words);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually([&] { return ready(1); }, 90s)) << "the speech model never finished loading";
  const Geometry g = bring_notes_window_forward();
  ASSERT_GT(g.width, 0) << "the RoroVer page's icon did not bring the notes window forward";
  const auto file = new_note(g, "Typed");
  ASSERT_TRUE(file);
  ASSERT_TRUE(click_into_body(g)) << "the note's body never took the focus";
  dictate();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(eventually([&] { return slurp(*file) == words + "\n"; }, 300s))
      << "the note holds \"" << slurp(*file) << "\", the recogniser heard \"" << words << "\"";
  EXPECT_NE(diagnostic_log().find("inject: typed "), std::string::npos) << "the words were not typed";
}

}  // namespace
}  // namespace zidivar_test
