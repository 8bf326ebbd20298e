// The main road as a user walks it, through the real program: the dictation
// chord pressed on the keyboard (XTest, from another X client), words spoken
// into the microphone (espeak-ng played into a private PulseAudio daemon), the
// silence after them ending the session, and the text the program announced
// arriving in a text field of another program, with the user's clipboard back
// afterwards. The program is the test build whose recogniser answers a
// scripted text and whose events are tapped to a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility.h"
#include "audio/speech_audio.h"
#include "speaking_fixture.h"
#include "support/files.h"
#include "support/pulse_daemon.h"
// Last: Xlib's None and Bool macros would break gtest's and json's templates.
#include "platform/x_keyboard.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr const char* chord = "Ctrl+Alt+D";
constexpr const char* users_clipboard = "the user's earlier clipboard text";

// One delivery of the road: how the text goes in, and what the scripted
// recogniser hears in the speech.
class RealProgram : public SpeakingTest {
 protected:
  explicit RealProgram(bool window_manager = false) : SpeakingTest(window_manager) {}

  void SetUp() override { speaking_set_up(3.0); }

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }
  static std::size_t count(const std::string& text, std::string_view piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
  }

  // A profile as the user left it: this microphone, this chord, this delivery.
  void write_settings(const std::string& dictation_mode, const std::string& inject_mode, const json& more = json::object()) {
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    // A dictation that a second and a half of silence ends.
    json settings{{"settings_schema", 1},       {"mic", "Virtual Microphone"}, {"shortcut", chord},
                        {"dictation_mode", dictation_mode},   {"silence_ms", 1500},          {"inject_mode", inject_mode},
                        {"trailing_space", false},    {"onboarding_seen", true},     {"update_auto_check", false},
                        {"sounds_enabled", false}};
    for (const auto& [key, value] : more.items()) settings[key] = value;
    const auto path = data_folder() / "settings.json";
    spit(path, settings.dump(2));
    ::chmod(path.c_str(), 0600);
  }

  // The program started on a profile that dictates in `dictation_mode` and
  // delivers by `inject_mode`, whose recogniser hears `heard`; back once its
  // chord is registered and its model loaded.
  // With `shown`, the main window opens and publishes its page on the
  // accessibility bus; `more_env` goes to the program as it is.
  void start_program(const std::string& dictation_mode, const std::string& inject_mode, const std::string& heard,
                     const json& more_settings = json::object(), bool shown = false,
                     const std::vector<std::string>& more_env = {}) {
    spit(transcript_, heard);
    write_settings(dictation_mode, inject_mode, more_settings);
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    std::vector<std::string> vars = shown ? accessible_env() : env();
    vars.push_back("PULSE_SERVER=" + pulse_->server());
    vars.push_back("ZIDIVAR_SCRIPTED_TRANSCRIPT=" + transcript_.string());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    vars.insert(vars.end(), more_env.begin(), more_env.end());
    std::vector<std::string> args{ZIDIVAR_SCRIPTED_EXECUTABLE};
    if (!shown) args.emplace_back("--silent");
    app_ = Process(args, vars);
#endif
    ASSERT_TRUE(app_.started());
    ASSERT_TRUE(eventually([&] { return count(diagnostic_log(), std::string("registered global shortcut: ") + chord) > 0; }, 60s))
        << "the dictation chord was never registered";
    ASSERT_TRUE(eventually([&] { return count(diagnostic_log(), "transcribe: model ready in ") > 0; }, 90s))
        << "the speech model never finished loading";
  }

  // The chord pressed, the words spoken, and the silence after them ending
  // the session: answers the session's id once the program left listening,
  // for thinking (Polished) or straight for idle (Live, its text already sent).
  void dictate(const std::string& dictation_mode, std::uint64_t& session,
               const std::function<void()>& while_listening = {}) {
    OtherClient keyboard(x_.display());
    ASSERT_TRUE(keyboard.ok()) << "no second X connection";
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
    ASSERT_TRUE(eventually(
        [&] {
          for (const json& p : payloads_of(tap_, "zidivar://state"))
            if (p.value("state", "") == "listening") session = p.value("session_id", std::uint64_t{0});
          return session != 0;
        },
        30s))
        << "the chord did not start listening";
    if (while_listening) while_listening();
    const pid_t player = pulse_->start_paplay(speech_);
    ASSERT_GT(player, 0);
    const bool stopped = eventually([&] { return states_of(tap_, session).size() >= 2; }, 60s);
    EXPECT_EQ(PulseDaemon::wait(player), 0);
    ASSERT_TRUE(stopped) << "the silence after the speech did not end the session";
    const std::vector<std::string> states = states_of(tap_, session);
    ASSERT_EQ(states[0], "listening");
    ASSERT_EQ(states[1], dictation_mode == "flow" ? "thinking" : "idle");
  }

  // Every whole line of the tap so far.
  static std::vector<json> tapped(const std::filesystem::path& tap) {
    std::vector<json> events;
    std::istringstream lines(slurp(tap));
    std::string line;
    while (std::getline(lines, line)) {
      if (lines.eof()) break;  // a line still being written
      events.push_back(json::parse(line, nullptr, /*allow_exceptions=*/false));
    }
    return events;
  }
  static std::vector<json> payloads_of(const std::filesystem::path& tap, std::string_view event) {
    std::vector<json> out;
    for (const json& e : tapped(tap))
      if (e.is_object() && e.value("event", "") == event) out.push_back(e["payload"]);
    return out;
  }
  // The states one session went through, in the order they were announced.
  static std::vector<std::string> states_of(const std::filesystem::path& tap, std::uint64_t session) {
    std::vector<std::string> out;
    for (const json& p : payloads_of(tap, "zidivar://state"))
      if (p.value("session_id", std::uint64_t{0}) == session) out.push_back(p.value("state", ""));
    return out;
  }

  std::optional<std::string> clipboard() {
    return x_.output_of({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, 5s);
  }
  // The user's own copy, served by xclip until someone else takes the clipboard.
  Process user_copies(const std::string& text) {
    const auto file = home_.path() / "copied";
    spit(file, text);
    Process owner = x_.start({"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()});
    EXPECT_TRUE(eventually([&] { return clipboard() == text; })) << "xclip never served the user's copy";
    return owner;
  }
  // A text field of another program, given the keyboard focus; its text lands in `out`.
  Process focused_entry(const std::filesystem::path& out) {
    Process entry = x_.start({ZIDIVAR_GTK_ENTRY, "--title", "dictation target", "--out", out.string()},
                             {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}});
    EXPECT_TRUE(x_.focus("dictation target"));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(out.string() + ".focused"); }, 30s))
        << "the entry never had the keyboard focus";
    return entry;
  }

  std::filesystem::path transcript_ = home_.path() / "heard.txt";
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  Process app_;
};

TEST_F(RealProgram, the_chord_then_speech_then_silence_take_it_from_listening_to_thinking_with_the_words_recorded) {
  start_program("flow", "paste", "Please send the report to the team before Friday.");
  ASSERT_FALSE(HasFatalFailure());
  std::uint64_t session = 0;
  dictate("flow", session);
  ASSERT_FALSE(HasFatalFailure());
  // What the machine hands to transcription holds at least the spoken words.
  const std::regex handed_line("thinking: transcribing ([0-9]+) samples");
  std::smatch handed;
  std::string log;
  ASSERT_TRUE(eventually([&] { return std::regex_search(log = diagnostic_log(), handed, handed_line); }, 30s));
  EXPECT_GE(std::stoul(handed[1].str()), spoken_samples_);
  EXPECT_FALSE(app_.poll()) << "the program ended by itself";
}

// The window that has the keyboard as the window manager tells it.
::Window active_window(Display* display) {
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ::Window found = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) == Success &&
      items == 1 && data != nullptr)
    found = *reinterpret_cast<::Window*>(data);
  if (data != nullptr) XFree(data);
  return found;
}

TEST_F(RealProgram, a_dictation_started_in_a_terminal_leaves_it_the_keyboard_while_the_pill_shows) {
  Process wm = x_.start({"openbox", "--sm-disable"});
  Process compositor = x_.start_compositor();
  ASSERT_TRUE(eventually([&] { return x_.run({"xdotool", "getactivewindow"}) != std::nullopt; }));
  start_program("instant", "paste", "Please send the report to the team before Friday.");
  ASSERT_FALSE(HasFatalFailure());
  Process terminal = x_.start({"xterm", "-title", "dictating in a terminal"});
  const ::Window xterm = x_.window_of("dictating in a terminal", 30s);
  ASSERT_NE(xterm, 0u);
  ASSERT_EQ(x_.run({"xdotool", "windowactivate", "--sync", std::to_string(xterm)}), 0);
  // The overlay: the program's window of the pill's size.
  ::Window overlay = 0;
  tolerate_vanished_windows();
  Display* finder = XOpenDisplay(x_.display().c_str());
  ASSERT_NE(finder, nullptr);
  eventually([&] {
    for (const std::uint64_t id : x_.windows_of("^ZidiVar$", /*only_visible=*/false)) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(finder, id, &attributes) && attributes.width == 620 && attributes.height == 252)
        overlay = id;
    }
    return overlay != 0;
  }, 30s);
  XCloseDisplay(finder);
  ASSERT_NE(overlay, 0u);

  // Watches, from its own connection, whether the pill is on screen and who has the keyboard.
  Display* watcher = XOpenDisplay(x_.display().c_str());
  ASSERT_NE(watcher, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> shown_samples{0};
  std::atomic<int> taken_samples{0};
  std::atomic<bool> hidden_after_show{false};
  std::thread watch([&] {
    bool seen = false;
    while (!stop) {
      XWindowAttributes attributes{};
      const bool mapped = XGetWindowAttributes(watcher, overlay, &attributes) && attributes.map_state == IsViewable;
      if (mapped) {
        seen = true;
        ++shown_samples;
        if (active_window(watcher) != xterm) ++taken_samples;
      } else if (seen) {
        if (active_window(watcher) != xterm) ++taken_samples;
        hidden_after_show = true;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  std::uint64_t session = 0;
  dictate("instant", session);
  const bool went_away = eventually([&] { return hidden_after_show.load(); }, 60s);
  stop = true;
  watch.join();
  XCloseDisplay(watcher);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(shown_samples.load(), 0) << "the pill never showed for the dictation";
  EXPECT_TRUE(went_away) << "the pill did not go away after the dictation";
  EXPECT_EQ(taken_samples.load(), 0) << "the terminal lost the keyboard while the pill showed";
  app_.signal(SIGTERM);
  EXPECT_EQ(app_.wait_for(30s), 0);
}

// Two presses in quick succession stop the dictation before the microphone
// has sent anything: nothing was said, so nothing is filed against it.
TEST_F(RealProgram, two_quick_presses_leave_no_history_row) {
  for (const std::string mode : {"flow", "instant"}) {
    start_program(mode, "paste", "Never spoken.");
    ASSERT_FALSE(HasFatalFailure());
    OtherClient keyboard(x_.display());
    ASSERT_TRUE(keyboard.ok()) << "no second X connection";
    const std::size_t filed_before = payloads_of(tap_, "zidivar://history-changed").size();
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
    // Two presses a user makes in quick succession: the gap is what is tested.
    std::this_thread::sleep_for(150ms);
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
    std::uint64_t session = 0;
    ASSERT_TRUE(eventually(
        [&] {
          for (const json& p : payloads_of(tap_, "zidivar://state"))
            if (p.value("state", "") == "listening") session = p.value("session_id", std::uint64_t{0});
          const std::vector<std::string> states = states_of(tap_, session);
          return session != 0 && !states.empty() && states.back() == "idle";
        },
        30s))
        << mode << ": the two presses did not start and end a dictation";
    // The pill shows the dictation's result once every delivery of it is
    // decided and whatever it files is filed: a row would have been
    // announced to the pages before that.
    ASSERT_TRUE(eventually(
        [&] {
          for (const json& p : payloads_of(tap_, "zidivar://pill"))
            if (p["face"].value("face", "") == "result" && p["face"].value("session_id", std::uint64_t{0}) == session)
              return true;
          return false;
        },
        30s))
        << mode << ": the pill never showed the dictation's end";
    EXPECT_EQ(payloads_of(tap_, "zidivar://history-changed").size(), filed_before) << mode << ": a row was filed";
    const json history = json::parse(slurp(data_folder() / "history.json"), nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(history.is_discarded() || (history.is_array() && history.empty()))
        << mode << ": History holds " << history.dump();
    EXPECT_EQ(count(diagnostic_log(), "No audio was captured"), 0u) << mode;
    app_.signal(SIGTERM);
    EXPECT_EQ(app_.wait_for(30s), 0);
    std::filesystem::remove(data_folder() / "zidivar-diagnostic.log");
    std::filesystem::remove(tap_);
  }
}

// A Polished dictation ended after a segment was handed on leaves the machine
// idle at once, so a press would start a new one; while that segment is still
// being decoded and typed the status row says so, and "Idle" only after.
TEST_F(RealProgram, the_status_row_says_finishing_until_the_last_segment_is_typed) {
  start_program("flow", "paste", "The first part of a long dictation.", {{"silence_ms", 0}}, /*shown=*/true,
                {"ZIDIVAR_SCRIPTED_DECODE_MS=6000"});
  ASSERT_FALSE(HasFatalFailure());
  Accessibility a11y(x_.display(), bus_.address());
  constexpr const char* app = "zidivar-scripted";
  ASSERT_TRUE(a11y.shows(app, "Idle", 60s)) << "the status row never showed; bus: " << a11y.applications();
  const auto typed = home_.path() / "typed.txt";
  Process entry = focused_entry(typed);

  OtherClient keyboard(x_.display());
  ASSERT_TRUE(keyboard.ok()) << "no second X connection";
  keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
  std::uint64_t session = 0;
  ASSERT_TRUE(eventually(
      [&] {
        for (const json& p : payloads_of(tap_, "zidivar://state"))
          if (p.value("state", "") == "listening") session = p.value("session_id", std::uint64_t{0});
        return session != 0;
      },
      30s));
  const std::size_t decodes = count(diagnostic_log(), "transcribe: language ");
  const pid_t player = pulse_->start_paplay(speech_);
  ASSERT_EQ(PulseDaemon::wait(player), 0);
  // The clip ends in 3 s of silence and the microphone stays quiet: the words
  // are handed on as a segment once 3.5 s of quiet have passed, and the stop
  // comes while that segment's (slowed) decode runs.
  ASSERT_TRUE(eventually([&] { return count(diagnostic_log(), "transcribe: language ") > decodes; }, 30s))
      << "the words were never handed on as a segment";
  keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
  ASSERT_TRUE(eventually([&] { const auto s = states_of(tap_, session); return !s.empty() && s.back() == "idle"; }))
      << "the stop did not leave the machine idle";
  EXPECT_TRUE(a11y.shows(app, "Finishing\u2026", generous())) << "the status row never said Finishing\u2026";
  ASSERT_TRUE(eventually([&] { return slurp(typed).find("The first part of a long dictation.") != std::string::npos; }, 60s))
      << "the segment was never typed";
  EXPECT_TRUE(eventually([&] { return !a11y.shows(app, "Finishing\u2026", 500ms); }))
      << "the status row still says Finishing\u2026 after the text was typed";
  EXPECT_TRUE(a11y.shows(app, "Idle", generous()));
  app_.signal(SIGTERM);
  EXPECT_EQ(app_.wait_for(30s), 0);
}

// Statistics are the user's record: a restart loads them, so the next
// dictation adds to them instead of starting the file again from zero.
TEST_F(RealProgram, statistics_add_up_across_a_restart) {
  const auto typed = home_.path() / "entry.txt";
  const auto stats_after = [&](std::uint64_t sessions) -> std::optional<json> {
    const json stats = json::parse(slurp(data_folder() / "stats.json"), nullptr, /*allow_exceptions=*/false);
    if (!stats.is_object() || stats.value("total_sessions", std::uint64_t{0}) < sessions) return std::nullopt;
    return stats;
  };
  std::optional<json> first;
  for (int run = 1; run <= 2; ++run) {
    start_program("flow", "paste", "Please send the report today.");
    ASSERT_FALSE(HasFatalFailure());
    Process entry = focused_entry(typed);
    std::uint64_t session = 0;
    dictate("flow", session);
    ASSERT_FALSE(HasFatalFailure());
    std::optional<json> stats;
    ASSERT_TRUE(eventually([&] { return (stats = stats_after(run)).has_value(); }, 60s))
        << "run " << run << " left stats.json as: " << slurp(data_folder() / "stats.json");
    if (run == 1) {
      first = stats;
      EXPECT_EQ(first->value("total_words", std::uint64_t{0}), 5u);
    } else {
      EXPECT_EQ(stats->value("total_sessions", std::uint64_t{0}), 2u);
      EXPECT_EQ(stats->value("total_words", std::uint64_t{0}), 2 * first->value("total_words", std::uint64_t{0}));
      EXPECT_GT(stats->value("total_dictation_ms", std::uint64_t{0}),
                first->value("total_dictation_ms", std::uint64_t{0}));
    }
    app_.signal(SIGTERM);
    EXPECT_EQ(app_.wait_for(30s), 0);
    // The next launch reads this launch's log lines anew.
    std::filesystem::remove(data_folder() / "zidivar-diagnostic.log");
    std::filesystem::remove(tap_);
  }
}

// One delivery of the road: how the text goes in, and what the scripted
// recogniser hears in the speech.
struct Road {
  std::string dictation_mode;  // "flow": Polished, "instant": Live
  std::string inject_mode;
  std::string heard;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.dictation_mode << " by " << road.inject_mode; }

class DictationRoad : public RealProgram, public ::testing::WithParamInterface<Road> {};

TEST_P(DictationRoad, spoken_words_arrive_in_another_programs_entry_as_announced_and_the_clipboard_comes_back) {
  const Road& c = GetParam();
  const auto typed = home_.path() / "entry.txt";
  Process copier = user_copies(users_clipboard);
  start_program(c.dictation_mode, c.inject_mode, c.heard);
  ASSERT_FALSE(HasFatalFailure());
  Process entry = focused_entry(typed);
  std::uint64_t session = 0;
  dictate(c.dictation_mode, session);
  ASSERT_FALSE(HasFatalFailure());

  ASSERT_TRUE(eventually([&] { return !payloads_of(tap_, "zidivar://transcription").empty(); }, 90s))
      << "no transcription was announced";
  const json announced = payloads_of(tap_, "zidivar://transcription").front();
  EXPECT_EQ(announced.value("session_id", std::uint64_t{0}), session);
  const std::string text = announced.value("text", "");
  ASSERT_FALSE(text.empty()) << "the scripted recogniser heard nothing";

  const bool arrived = eventually([&] { return slurp(typed) == text; }, 60s);
  const std::vector<json> refused = payloads_of(tap_, "zidivar://inject-error");
  EXPECT_TRUE(arrived) << "the entry holds \"" << slurp(typed) << "\", the program announced \"" << text << "\""
                       << (refused.empty() ? "" : ", and said: " + refused.front().value("error", ""));
  EXPECT_TRUE(eventually([&] { return clipboard() == users_clipboard; }, 30s))
      << "the user's clipboard did not come back: " << clipboard().value_or("(nothing)");
  const std::vector<std::string> road = c.dictation_mode == "flow"
                                           ? std::vector<std::string>{"listening", "thinking", "typing", "idle"}
                                           : std::vector<std::string>{"listening", "idle"};
  ASSERT_TRUE(eventually([&] { return states_of(tap_, session).size() >= road.size(); }, 60s));
  EXPECT_EQ(states_of(tap_, session), road);
  EXPECT_EQ(count(diagnostic_log(), text), 0u) << "the dictated text reached the diagnostic log";

  app_.signal(SIGTERM);
  EXPECT_EQ(app_.wait_for(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(DeliveryModes, DictationRoad,
                         ::testing::Values(Road{"flow", "paste", "Please send the report to the team before Friday."},
                                           Road{"flow", "type", "Grüße, 5 € — ok, see you at 10."},
                                           Road{"instant", "paste", "Please send the report to the team before Friday."},
                                           Road{"instant", "type", "Grüße, 5 € — ok, see you at 10."}),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return info.param.dictation_mode + "_by_" + info.param.inject_mode;
                         });


// Characters the layout lacks are typed on spare keys bound for the delivery.
// A run killed while it types leaves them bound, and the next start puts
// them back; a run ended while it types (SIGTERM, which ends the loop as the
// tray's Quit does) puts them back itself.
TEST_F(RealProgram, keys_bound_for_typing_are_put_back_at_the_next_start_after_a_kill_and_at_quit) {
  std::string heard;
  for (int round = 0; round < 6; ++round) heard += "一严乊乯五亹仞伃伨位佲侗侼信倆倫偐偵傚傿僤儉儮兓典冝凂凧刌刱剖剻加勅勪匏匴卙卾厣又叭吒吷呜咁咦哋哰唕唺啟善喩嗎嗳嘘嘽噢嚇";
  const auto before = keyboard_mapping(x_.display());
  ASSERT_FALSE(before.empty());
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "quit");
    const auto typed = home_.path() / (killed ? "killed.txt" : "quit.txt");
    start_program("flow", "type", heard);
    ASSERT_FALSE(HasFatalFailure());
    if (!killed) {
      EXPECT_TRUE(eventually([&] { return keyboard_mapping(x_.display()) == before; }, 30s))
          << "the start left the killed run's keys bound";
    }
    Process entry = focused_entry(typed);
    std::uint64_t session = 0;
    dictate("flow", session);
    ASSERT_FALSE(HasFatalFailure());
    // Stopped while it types, with keys bound.
    ASSERT_TRUE(eventually([&] { return !slurp(typed).empty() && keyboard_mapping(x_.display()) != before; }, 60s))
        << "typing never began";
    if (killed) {
      app_.signal(SIGKILL);
      ASSERT_TRUE(app_.wait_for(30s));
      ASSERT_NE(keyboard_mapping(x_.display()), before) << "the typing had ended before the kill";
    } else {
      app_.signal(SIGTERM);
      EXPECT_EQ(app_.wait_for(30s), 0);
      EXPECT_EQ(keyboard_mapping(x_.display()), before) << "the quit left keys bound";
    }
    std::filesystem::remove(data_folder() / "zidivar-diagnostic.log");
    std::filesystem::remove(tap_);
  }
}

// The same road on a desktop whose window manager says which window is
// active, so the program knows which application it dictates into.
class InFront : public RealProgram {
 protected:
  InFront() : RealProgram(/*window_manager=*/true) {}
  void SetUp() override {
    RealProgram::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(x_.window_manager_ready()) << "openbox did not start";
  }

  // The window of that title made the active one, as a click on it would.
  void activate(const std::string& title) {
    ASSERT_TRUE(x_.activate(title)) << "no window \"" << title << "\" to bring forward";
  }
  // A terminal whose shell reads every key as it comes into `out`.
  Process terminal(const std::filesystem::path& out) {
    Process t = x_.start({"xterm", "-title", "terminal target", "-e", "sh", "-c", "stty -icanon -echo; exec cat > \"$0\"",
                          out.string()});
    activate("terminal target");
    return t;
  }
  Process entry(const std::string& title, const std::filesystem::path& out) {
    Process e = x_.start({ZIDIVAR_GTK_ENTRY, "--title", title, "--out", out.string()},
                         {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}});
    activate(title);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(out.string() + ".focused"); }, 30s))
        << "the entry never had the keyboard focus";
    return e;
  }
  std::string announced_text() {
    EXPECT_TRUE(eventually([&] { return !payloads_of(tap_, "zidivar://transcription").empty(); }, 90s))
        << "no transcription was announced";
    const auto all = payloads_of(tap_, "zidivar://transcription");
    return all.empty() ? std::string() : all.front().value("text", "");
  }
  // One space wherever the text breaks its line.
  static std::string on_one_line(const std::string& text) {
    return std::regex_replace(text, std::regex("[ \t]*[\r\n]+[ \t\r\n]*"), " ");
  }
};

TEST_F(InFront, a_terminal_gets_the_words_typed_on_one_line_with_the_default_delivery) {
  const auto arrived = home_.path() / "terminal.txt";
  start_program("flow", "paste", "First line of the note.\nSecond line.");
  ASSERT_FALSE(HasFatalFailure());
  Process xterm = terminal(arrived);
  ASSERT_FALSE(HasFatalFailure());
  std::uint64_t session = 0;
  dictate("flow", session);
  ASSERT_FALSE(HasFatalFailure());
  const std::string text = announced_text();
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(eventually([&] { return slurp(arrived) == on_one_line(text); }, 60s))
      << "the terminal holds \"" << slurp(arrived) << "\", the program announced \"" << text << "\"";
  const std::string log = diagnostic_log();
  EXPECT_EQ(count(log, "the Terminals rule matched the application in front — typed, line breaks flattened"), 1u);
  EXPECT_EQ(count(log, "inject: mode=Type"), 1u) << "a terminal takes no Ctrl+V";
  EXPECT_EQ(count(log, "inject: mode=Paste"), 0u);
  EXPECT_EQ(count(log, "Unconfirmed"), 0u);
}

TEST_F(InFront, a_text_entry_gets_the_words_pasted_and_a_program_on_the_no_punctuation_list_gets_none) {
  struct Case {
    json settings;
    bool punctuation_kept;
  };
  for (const Case& c : {Case{json::object(), true}, Case{json{{"no_punctuation_apps", {"gtk_entry"}}}, false}}) {
    SCOPED_TRACE(c.settings.dump());
    const auto arrived = home_.path() / ("entry-" + std::to_string(c.punctuation_kept) + ".txt");
    start_program("flow", "paste", "Please send the report, today.", c.settings);
    ASSERT_FALSE(HasFatalFailure());
    Process target = entry("dictation target", arrived);
    std::uint64_t session = 0;
    dictate("flow", session);
    ASSERT_FALSE(HasFatalFailure());
    const std::string text = announced_text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of(",.") != std::string::npos, c.punctuation_kept) << text;
    EXPECT_TRUE(eventually([&] { return slurp(arrived) == text; }, 60s))
        << "the entry holds \"" << slurp(arrived) << "\", the program announced \"" << text << "\"";
    const std::string log = diagnostic_log();
    EXPECT_EQ(count(log, "inject: mode=Paste"), 1u);
    EXPECT_EQ(count(log, "the application in front is on the no-punctuation list"), c.punctuation_kept ? 0u : 1u);
    app_.signal(SIGTERM);
    EXPECT_EQ(app_.wait_for(30s), 0);
    std::filesystem::remove_all(data_folder());
    std::filesystem::remove(tap_);
  }
}

TEST_F(InFront, focus_moved_to_another_window_mid_dictation_keeps_the_words_out_of_both) {
  const auto first = home_.path() / "first.txt";
  const auto second = home_.path() / "second.txt";
  start_program("flow", "paste", "Please send the report to the team before Friday.");
  ASSERT_FALSE(HasFatalFailure());
  Process other = entry("another window", second);
  Process target = entry("dictation target", first);
  std::uint64_t session = 0;
  dictate("flow", session, [&] { activate("another window"); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(announced_text().empty());
  EXPECT_TRUE(eventually([&] { return count(diagnostic_log(), "text not typed — TargetMoved") > 0; }, 60s))
      << "the delivery was not withheld for the moved focus";
  EXPECT_TRUE(eventually([&] { return states_of(tap_, session).size() >= 4; }, 60s));
  EXPECT_EQ(slurp(first), "");
  EXPECT_EQ(slurp(second), "") << "the words went into the window the user moved to";
  EXPECT_EQ(count(diagnostic_log(), "    reading this      : A DIFFERENT WINDOW"), 1u);
}

}  // namespace
}  // namespace zidivar_test
