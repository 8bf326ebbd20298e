// The tray as a desktop panel drives it: the real program registers its icon
// with a StatusNotifier host on its own session bus, the host reads the menu
// with GetLayout and clicks rows with the dbusmenu Event call, and what the
// rows do is read back from the program's files, its events and the X11
// clipboard. The program is the test build whose recogniser answers a
// scripted text, recording from a private PulseAudio daemon.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/speech_audio.h"
#include "speaking_fixture.h"
#include "status_notifier_host.h"
#include "support/files.h"
#include "support/pulse_daemon.h"
// Last: Xlib's None and Bool macros would break gtest's and json's templates.
#include "platform/x_keyboard.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr const char* heard = "Please send the report to the team before Friday, and copy everyone who joined.";

// The rows' labels, "-" for a separator.
std::vector<std::string> labels(const std::vector<DbusRow>& rows) {
  std::vector<std::string> out;
  for (const DbusRow& row : rows) out.push_back(row.separator ? "-" : row.label);
  return out;
}
const DbusRow* row_labelled(const std::vector<DbusRow>& rows, std::string_view label) {
  for (const DbusRow& row : rows)
    if (row.label == label) return &row;
  return nullptr;
}

class TrayProgram : public SpeakingTest {
 protected:
  void SetUp() override {
    speaking_set_up(1.0);
    if (HasFatalFailure() || IsSkipped()) return;
    host_ = std::make_unique<StatusNotifierHost>(bus_.address());
    ASSERT_TRUE(host_->ready()) << "could not own the StatusNotifier watcher's name";
  }

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }
  json settings_file() const { return json::parse(slurp(data_folder() / "settings.json"), nullptr, false); }

  // A profile that keeps listening until told to stop; with `tray`, back
  // once its icon is registered and its microphones listed.
  void start_program(bool tray = true) {
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    const json settings{{"settings_schema", 1},     {"mic", "Virtual Microphone"}, {"shortcut", "Ctrl+Alt+D"},
                        {"dictation_mode", "flow"}, {"silence_ms", 0},             {"inject_mode", "paste"},
                        {"onboarding_seen", true},  {"update_auto_check", false},  {"sounds_enabled", false}};
    spit(data_folder() / "settings.json", settings.dump(2));
    ::chmod((data_folder() / "settings.json").c_str(), 0600);
    spit(transcript_, heard);
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    std::vector<std::string> vars = env();
    vars.push_back("PULSE_SERVER=" + pulse_->server());
    vars.push_back("ZIDIVAR_SCRIPTED_TRANSCRIPT=" + transcript_.string());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    // Started silently, so the tray is the way in; without one the window shows.
    std::vector<std::string> argv = {ZIDIVAR_SCRIPTED_EXECUTABLE};
    if (tray) argv.push_back("--silent");
    app_ = Process(argv, vars);
#endif
    ASSERT_TRUE(app_.started());
    if (!tray) {
      ASSERT_TRUE(eventually([&] { return main_window(/*only_visible=*/true); }, 60s)) << "no main window";
      return;
    }
    ASSERT_TRUE(eventually([&] { return host_->registered(); }, 60s)) << "the icon never registered with the host";
    ASSERT_TRUE(eventually([&] { return diagnostic_log().find("transcribe: model ready in ") != std::string::npos; }, 90s))
        << "the speech model never finished loading";
    // The start-up listing has filled the Microphone submenu.
    ASSERT_TRUE(eventually([&] { return menu_row({"Microphone", "Pipe Microphone"}) != std::nullopt; }, 30s))
        << "the microphones were never listed";
  }

  std::vector<DbusRow> menu() { return host_->layout().value_or(std::vector<DbusRow>{}); }
  // The row at a path of labels, read now.
  std::optional<DbusRow> menu_row(const std::vector<std::string>& path) {
    std::vector<DbusRow> rows = menu();
    const DbusRow* row = nullptr;
    for (const std::string& label : path) {
      row = row_labelled(rows, label);
      if (row == nullptr) return std::nullopt;
      rows = row->children;
    }
    return *row;
  }
  void click(const std::vector<std::string>& path) {
    auto row = menu_row(path);
    ASSERT_TRUE(row) << "no row " << path.back();
    ASSERT_TRUE(host_->click(row->id)) << "the menu did not take the click on " << path.back();
  }
  bool checked(const std::vector<std::string>& path) {
    auto row = menu_row(path);
    return row && row->checked.value_or(false);
  }

  // Every whole line of the event tap so far with that event's payload.
  std::vector<json> payloads_of(std::string_view event) {
    std::vector<json> out;
    std::istringstream lines(slurp(tap_));
    std::string line;
    while (std::getline(lines, line)) {
      if (lines.eof()) break;
      const json e = json::parse(line, nullptr, false);
      if (e.is_object() && e.value("event", "") == event) out.push_back(e["payload"]);
    }
    return out;
  }
  bool reached(std::string_view state) {
    for (const json& p : payloads_of("zidivar://state"))
      if (p.value("state", "") == state) return true;
    return false;
  }
  void press_dictation_chord() {
    OtherClient keyboard(x_.display());
    ASSERT_TRUE(keyboard.ok()) << "no second X connection";
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
    ASSERT_TRUE(eventually([&] { return reached("listening"); }, 30s)) << "the chord did not start listening";
  }

  std::optional<std::string> clipboard() {
    return x_.output_of({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, 5s);
  }
  std::size_t history_rows_saying(std::string_view sentence) {
    const json file = json::parse(slurp(data_folder() / "history.json"), nullptr, false);
    std::size_t n = 0;
    const json& rows = file.is_object() && file.contains("entries") ? file["entries"] : file;
    if (!rows.is_array()) return 0;
    for (const json& row : rows)
      if (row.is_object() && row.value("text", "") == sentence) ++n;
    return n;
  }

  std::unique_ptr<StatusNotifierHost> host_;
  std::filesystem::path transcript_ = home_.path() / "heard.txt";
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  Process app_;
};

TEST_F(TrayProgram, the_menu_mirrors_the_program_and_its_rows_switch_mode_end_a_dictation_copy_it_and_pick_a_mic) {
  start_program();
  ASSERT_FALSE(HasFatalFailure());

  const std::vector<DbusRow> first = menu();
  EXPECT_EQ(labels(first),
            (std::vector<std::string>{"Open ZidiVar", "Quick note\u2026", "View History\u2026", "Recent transcriptions",
                                      "-", "Help\u2026", "About ZidiVar\u2026", "-", "Microphone", "Live", "Polished",
                                      "Keep the punctuation the model adds", "Format as I speak", "-",
                                      "Always show the dictation bar", "Keep listening until I stop",
                                      "Reset dictation bar position", "-", "End dictation",
                                      "Cancel dictation (discard)", "-", "Quit ZidiVar"}));
  EXPECT_FALSE(checked({"Live"}));
  EXPECT_TRUE(checked({"Polished"}));
  EXPECT_TRUE(checked({"Keep the punctuation the model adds"}));
  EXPECT_FALSE(checked({"Format as I speak"}));
  EXPECT_TRUE(checked({"Keep listening until I stop"})) << "the profile keeps listening";
  const auto nothing = menu_row({"Recent transcriptions", "Nothing dictated yet"});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->enabled);
  EXPECT_FALSE(checked({"Microphone", "System default"}));
  EXPECT_TRUE(checked({"Microphone", "Virtual Microphone \u2014 default"}));
  EXPECT_FALSE(checked({"Microphone", "Pipe Microphone"}));

  // Live, then Polished again: the check marks and the saved profile follow.
  click({"Live"});
  ASSERT_TRUE(eventually([&] { return checked({"Live"}) && !checked({"Polished"}); }));
  EXPECT_TRUE(eventually([&] { return settings_file().value("dictation_mode", "") == "instant"; }));
  click({"Polished"});
  ASSERT_TRUE(eventually([&] { return checked({"Polished"}) && !checked({"Live"}); }));
  EXPECT_TRUE(eventually([&] { return settings_file().value("dictation_mode", "") == "flow"; }));

  // A dictation started by its chord and ended from the tray.
  const int open_id = row_labelled(menu(), "Open ZidiVar")->id;
  const int quit_id = row_labelled(menu(), "Quit ZidiVar")->id;
  const int recent_id = row_labelled(menu(), "Recent transcriptions")->id;
  press_dictation_chord();
  ASSERT_FALSE(HasFatalFailure());
  const pid_t player = pulse_->start_paplay(speech_);
  ASSERT_GT(player, 0);
  EXPECT_EQ(PulseDaemon::wait(player), 0);
  click({"End dictation"});
  ASSERT_TRUE(eventually([&] { return reached("thinking"); }, 30s)) << "End dictation did not end the listening";
  EXPECT_NE(diagnostic_log().find("explicit stop requested from tray menu"), std::string::npos);

  // The row lands in Recent transcriptions, cut to the menu's width, while
  // the rows around it keep their identity: the menu was not made anew.
  const std::string label = std::string(heard).substr(0, 47) + "\u2026";
  ASSERT_TRUE(eventually([&] { return menu_row({"Recent transcriptions", label}) != std::nullopt; }, 90s))
      << "the dictation never reached the tray";
  const std::vector<DbusRow> after = menu();
  EXPECT_EQ(row_labelled(after, "Open ZidiVar")->id, open_id);
  EXPECT_EQ(row_labelled(after, "Quit ZidiVar")->id, quit_id);
  EXPECT_EQ(row_labelled(after, "Recent transcriptions")->id, recent_id);
  EXPECT_EQ(labels(row_labelled(after, "Recent transcriptions")->children),
            (std::vector<std::string>{label, "-", "Click one to copy it"}));

  // Its whole text, not the label, goes to the clipboard.
  click({"Recent transcriptions", label});
  EXPECT_TRUE(eventually([&] { return clipboard() == heard; }))
      << "the clipboard holds " << clipboard().value_or("(nothing)");

  // A fixture microphone picked from the submenu.
  click({"Microphone", "Pipe Microphone"});
  EXPECT_TRUE(eventually([&] { return checked({"Microphone", "Pipe Microphone"}); }));
  EXPECT_FALSE(checked({"Microphone", "Virtual Microphone \u2014 default"}));
  EXPECT_TRUE(eventually([&] { return settings_file().value("mic", "") == "Pipe Microphone"; }));

  // A microphone plugged in later shows once the panel opens the submenu
  // (the listing started at launch is more than 5 s old by now).
  ASSERT_EQ(pulse_->pactl({"load-module", "module-pipe-source", "source_name=mic2",
                           "file=" + (pulse_->dir() / "pipe2").string(), "format=s16le", "rate=16000", "channels=1",
                           "source_properties=device.description=Headset"}),
            0);
  ASSERT_TRUE(host_->about_to_show(menu_row({"Microphone"})->id));
  EXPECT_TRUE(eventually([&] { return menu_row({"Microphone", "Headset"}) != std::nullopt; }))
      << "opening the Microphone submenu did not list the microphones again";

  click({"Quit ZidiVar"});
  EXPECT_EQ(app_.wait_for(generous()), 0) << "Quit did not end the program with 0";
}

TEST_F(TrayProgram, quit_while_listening_files_one_error_row_and_leaves_the_users_clipboard) {
  const auto copied = home_.path() / "copied";
  spit(copied, "the user's own clipboard text");
  Process owner = x_.start({"xclip", "-quiet", "-selection", "clipboard", "-i", copied.string()});
  ASSERT_TRUE(eventually([&] { return clipboard() == "the user's own clipboard text"; }));
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  press_dictation_chord();
  ASSERT_FALSE(HasFatalFailure());

  click({"Quit ZidiVar"});
  EXPECT_EQ(app_.wait_for(generous()), 0) << "Quit did not end the program with 0";
  const std::string log = diagnostic_log();
  EXPECT_NE(log.find("quit requested from tray menu"), std::string::npos);
  EXPECT_NE(log.find("quit: cancelling the dictation still in progress"), std::string::npos);
  EXPECT_EQ(history_rows_saying(
                "ZidiVar was quit while this dictation was still recording, so it was never transcribed."),
            1u);
  EXPECT_FALSE(reached("thinking")) << "the quit dictation was transcribed";
  EXPECT_EQ(clipboard(), "the user's own clipboard text");
}

// What a window manager sends when the user closes a window.
void ask_to_close(const std::string& display, unsigned long window) {
  Display* x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &event);
  XSync(x, False);
  XCloseDisplay(x);
}

TEST_F(TrayProgram, on_a_desktop_with_no_tray_at_all_closing_the_main_window_quits_instead_of_hiding_it) {
  host_.reset();  // no StatusNotifier host, and bare Xvfb has no system tray
  start_program(/*tray=*/false);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(eventually([&] { return diagnostic_log().find("no tray icon is shown") != std::string::npos; }, 30s))
      << "the log never said that no tray is shown";
  const auto found = x_.window_of("Voice Typing", generous());
  ASSERT_NE(found, 0u);
  ask_to_close(x_.display(), found);
  EXPECT_EQ(app_.wait_for(generous()), 0) << "closing the main window left the program running";
  EXPECT_NE(diagnostic_log().find("quit requested from the main window (no tray on this desktop)"), std::string::npos);
}

TEST_F(TrayProgram, quick_note_brings_the_notes_window_forward_and_makes_no_note) {
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(x_.run({"xdotool", "search", "--onlyvisible", "--name", "^RoroVer$"}), 0) << "the notes window showed by itself";
  click({"Quick note\u2026"});
  EXPECT_TRUE(eventually([&] { return x_.run({"xdotool", "search", "--onlyvisible", "--name", "^RoroVer$"}) == 0; }))
      << "the notes window did not come forward";
  const auto notes = data_folder() / "notes";
  EXPECT_TRUE(!std::filesystem::exists(notes) || std::filesystem::is_empty(notes)) << "a quick note made a note";
}

}  // namespace
}  // namespace zidivar_test
