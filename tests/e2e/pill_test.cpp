// The pill as a user meets it in the real program, under a window manager
// and a compositor: its meter moving while words are spoken into the
// microphone and its folding back to rest once the result has shown, the
// start cue heard on the speaker, and a drag with the pointer that moves it
// to a place it keeps across a restart.
//
// With ZIDIVAR_PILL_SHOTS naming a folder, the screens are written there as
// PPM pictures for a person to look at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "caption_model.h"
#include "lib/threads.h"
#include "speaking_fixture.h"
#include "support/files.h"
#include "support/pulse_daemon.h"
#include "support/wait.h"
// Last: Xlib's None and Bool macros would break gtest's and json's templates.
#include "platform/x_keyboard.h"
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  bool operator==(const Shot&) const = default;
};

// The pixels of the stretch around the resting capsule (the window's
// x 250..470, y 60..160) that two pictures draw apart, and how many it holds.
struct Apart {
  int differing = 0;
  int compared = 0;
};
// `below` ends the stretch higher: oy + 122 leaves out the keycap row under
// the capsule.
Apart apart_around_the_capsule(const Shot& a, const Shot& b, int ox, int oy, int below = 160) {
  Apart out;
  const auto channel = [](std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xff); };
  for (int y = oy + 60; y < oy + below; ++y)
    for (int x = ox + 250; x < ox + 470; ++x, ++out.compared) {
      const std::uint32_t p = a.at(x, y), q = b.at(x, y);
      out.differing += std::abs(channel(p, 16) - channel(q, 16)) > 24 || std::abs(channel(p, 8) - channel(q, 8)) > 24 ||
                       std::abs(channel(p, 0) - channel(q, 0)) > 24;
    }
  return out;
}

class PillInProgram : public SpeakingTest {
 protected:
  // Without `composited`, openbox alone manages the screen, as on desktops
  // that run no compositor.
  explicit PillInProgram(bool composited = true) : SpeakingTest(/*window_manager=*/true), composited_(composited) {}

  void SetUp() override {
    speaking_set_up(3.0);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(x_.window_manager_ready());
    if (composited_) compositor_ = x_.start_compositor();
    tolerate_vanished_windows();
    screen_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(screen_, nullptr);
  }
  void TearDown() override {
    app_.stop();
    if (screen_ != nullptr) XCloseDisplay(screen_);
  }

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }
  json settings() const { return json::parse(slurp(data_folder() / "settings.json"), nullptr, false); }

  // A profile with the pill always shown, dictating from the virtual microphone.
  void write_settings(const json& more) {
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    json s{{"settings_schema", 1},     {"mic", "Virtual Microphone"}, {"shortcut", "Ctrl+Alt+D"},
           {"dictation_mode", "flow"}, {"silence_ms", 1500},          {"onboarding_seen", true},
           {"update_auto_check", false}, {"pill_always_on", true},    {"sounds_enabled", false}};
    for (const auto& [key, value] : more.items()) s[key] = value;
    const auto path = data_folder() / "settings.json";
    spit(path, s.dump(2));
    ::chmod(path.c_str(), 0600);
  }

  void start_program(const std::vector<std::string>& more_env = {}) {
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    spit(transcript_, "Please send the report to the team before Friday.");
    std::vector<std::string> vars = env();
    vars.insert(vars.end(), more_env.begin(), more_env.end());
    vars.push_back("PULSE_SERVER=" + pulse_->server());
    vars.push_back("ZIDIVAR_SCRIPTED_TRANSCRIPT=" + transcript_.string());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    app_ = Process({ZIDIVAR_SCRIPTED_EXECUTABLE, "--silent"}, vars);
#endif
    ASSERT_TRUE(app_.started());
    ASSERT_TRUE(eventually([&] { return diagnostic_log().find("registered global shortcut: Ctrl+Alt+D") != std::string::npos; }, 60s))
        << "the dictation chord was never registered";
    ASSERT_TRUE(eventually([&] { return diagnostic_log().find("transcribe: model ready in ") != std::string::npos; }, 90s));
    ASSERT_TRUE(eventually([&] { return (overlay_ = find_overlay()) != 0 && viewable(overlay_); }, 30s))
        << "the pinned pill never showed";
    // The window is viewable before its page has painted a frame, and a
    // machine that draws in software can take seconds for that: the resting
    // frame is the one painted and no longer changing. Not yet painted, the
    // stretch is the bare desktop, one colour as in the screen's corner (a
    // desktop shot before the start is black, the compositor not having
    // painted the root yet).
    const auto [ox, oy] = origin(overlay_);
    ASSERT_TRUE(wait_until([&] {
      rest_ = settled([&] { return shot("rest"); });
      Shot bare = rest_;
      std::fill(bare.pixels.begin(), bare.pixels.end(), rest_.at(0, 0));
      const Apart a = apart_around_the_capsule(rest_, bare, ox, oy);
      return a.differing > a.compared / 100;
    })) << "the resting pill was never painted";
  }

  // The program's window of the pill's size.
  ::Window find_overlay() {
    std::istringstream out(x_.output_of({"xdotool", "search", "--name", "^ZidiVar$"}).value_or(""));
    for (std::string id; std::getline(out, id);) {
      XWindowAttributes a{};
      const ::Window w = std::stoul(id);
      if (XGetWindowAttributes(screen_, w, &a) && a.width == 620 && a.height == 252) return w;
    }
    return 0;
  }
  // Whether the window takes a press at (x, y) of its own: the hit-test
  // keeper lets clicks through everywhere but the capsule under the cursor.
  bool takes_clicks_at(::Window w, int x, int y) {
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(screen_, w, ShapeInput, &count, &ordering);
    bool inside = false;
    for (int i = 0; i < count; ++i)
      inside = inside || (x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width &&
                          y < rects[i].y + rects[i].height);
    if (rects != nullptr) XFree(rects);
    return inside;
  }
  bool viewable(::Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(screen_, w, &a) && a.map_state == IsViewable;
  }
  // The window's top-left corner on the screen.
  std::pair<int, int> origin(::Window w) {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen_, w, DefaultRootWindow(screen_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  Shot shot(const std::string& name) {
    XSync(screen_, False);
    const ::Window root = DefaultRootWindow(screen_);
    XWindowAttributes a{};
    XGetWindowAttributes(screen_, root, &a);
    Shot s{a.width, a.height, {}};
    XImage* image = XGetImage(screen_, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) return s;
    s.pixels.resize(static_cast<std::size_t>(a.width) * a.height);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) s.pixels[static_cast<std::size_t>(y) * a.width + x] = XGetPixel(image, x, y) & 0xffffff;
    XDestroyImage(image);
    if (const char* dir = std::getenv("ZIDIVAR_PILL_SHOTS")) {
      std::ofstream out(std::string(dir) + "/program-" + name + ".ppm", std::ios::binary);
      out << "P6\n" << s.width << " " << s.height << "\n255\n";
      for (std::uint32_t p : s.pixels) out.put(char(p >> 16)).put(char((p >> 8) & 0xff)).put(char(p & 0xff));
    }
    return s;
  }

  // The payloads of one event, with the window each was sent to ("to").
  std::vector<json> events(std::string_view name) {
    std::vector<json> out;
    std::istringstream lines(slurp(tap_));
    for (std::string line; std::getline(lines, line);) {
      if (lines.eof()) break;
      const json e = json::parse(line, nullptr, false);
      if (e.is_object() && e.value("event", "") == name) {
        json p = e["payload"];
        if (p.is_object()) p["to"] = e["to"];
        out.push_back(std::move(p));
      }
    }
    return out;
  }
  std::vector<json> states() { return events("zidivar://state"); }
  // Whether the core has sent the pill its folded resting face after the
  // last result it showed.
  bool folded_after_the_result() {
    const std::vector<json> pill = events("zidivar://pill");
    int result = -1;
    for (const json& p : pill)
      if (p["face"].value("face", "") == "result") result = std::max(result, p.value("revision", -1));
    if (result < 0) return false;
    for (const json& p : pill)
      if (p.value("revision", -1) > result && p["face"].value("face", "") == "rest" &&
          p["face"].value("extent", "") == "collapsed")
        return true;
    return false;
  }
  bool reached(const std::string& state) {
    for (const json& p : states())
      if (p.value("state", "") == state) return true;
    return false;
  }
  // A text field to dictate into, focused (with none, the words go nowhere
  // and the result is the not-typed one, with its card beside the pill),
  // the chord pressed and the words played until the microphone hears them.
  struct Dictating {
    Process target;
    pid_t player = -1;
  };
  void dictate_into_a_field(Dictating& dictating) {
    dictating.target = x_.start({ZIDIVAR_GTK_ENTRY, "--title", "dictation target", "--out", (home_.path() / "typed.txt").string()},
                                {{"NO_AT_BRIDGE", "1"}, {"GDK_BACKEND", "x11"}});
    ASSERT_TRUE(x_.activate("dictation target"));
    press_dictation_chord();
    ASSERT_TRUE(eventually([&] { return reached("listening"); }, 30s)) << "the chord did not start listening";
    dictating.player = pulse_->start_paplay(speech_);
    ASSERT_GT(dictating.player, 0);
    ASSERT_TRUE(eventually([&] { return diagnostic_log().find("audio: first speech frame detected") != std::string::npos; }, 30s));
  }
  void press_dictation_chord() {
    OtherClient keyboard(x_.display());
    ASSERT_TRUE(keyboard.ok());
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
  }
  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(x_.run(argv), 0) << argv[1];
  }

  bool composited_ = true;
  Process compositor_;
  Display* screen_ = nullptr;
  ::Window overlay_ = 0;
  Shot rest_;  // the screen with the pill painted at rest, once started
  std::filesystem::path transcript_ = home_.path() / "heard.txt";
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  Process app_;
};

// The power of one frequency in a stretch of samples (Goertzel).
double tone_power(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count, double hz, double rate) {
  const double k = 2 * std::cos(2 * M_PI * hz / rate);
  double a = 0, b = 0;
  for (std::size_t i = from; i < from + count && i < s.size(); ++i) {
    const double c = s[i] / 32768.0 + k * a - b;
    b = a;
    a = c;
  }
  return (a * a + b * b - k * a * b) / (count * count / 4.0);
}

TEST_F(PillInProgram, the_meter_moves_with_the_voice_and_the_pill_shows_thinking_and_its_result) {
  write_settings({});
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  const auto [ox, oy] = origin(overlay_);
  const Shot rest = rest_;
  Dictating dictating;
  ASSERT_NO_FATAL_FAILURE(dictate_into_a_field(dictating));
  const pid_t player = dictating.player;
  // While the words play, the bars change from one moment to the next: only
  // the meter's corner of the capsule is compared, right of Cancel.
  Shot last = shot("listening");
  int changed = 0;
  // Looked at until the words end, so a busy machine that paints late still shows it.
  wait_until(
      [&] {
        Shot next = shot("listening-later");
        for (int y = oy + 84; y < oy + 112; ++y)
          for (int x = ox + 289 + 38; x < ox + 289 + 72; ++x) changed += last.at(x, y) != next.at(x, y);
        last = std::move(next);
        return changed > 0 || reached("thinking");
      },
      generous(), 100ms);
  EXPECT_GT(changed, 0) << "the meter did not move while the microphone heard speech";
  ASSERT_TRUE(eventually([&] { return reached("thinking"); }, 60s)) << "the silence after the words did not end it";
  // Pictures for a person to look at, each once the pill is painted other
  // than at rest (its faces animate, so they never settle).
  const auto drawn_unlike_rest = [&](const std::string& name) {
    wait_until([&] {
      const Apart a = apart_around_the_capsule(rest, shot(name), ox, oy);
      return a.differing > a.compared / 100;
    }, 10s);
  };
  drawn_unlike_rest("thinking");
  EXPECT_EQ(PulseDaemon::wait(player), 0);
  ASSERT_TRUE(eventually([&] { return reached("idle"); }, 60s));
  drawn_unlike_rest("result");

  // Pinned, it folds back to its resting capsule once the result has shown:
  // what is painted around the capsule is again what was painted before the
  // dictation. A window that lays each frame over the last one keeps the
  // wider capsule and its words there instead.
  ASSERT_TRUE(eventually([&] { return folded_after_the_result(); }, 60s)) << "the pill never went back to rest";
  // Its folding is painted after the core sent it: looked at until it
  // matches, so a slow painter is given the time and a frame laid over the
  // last one never does. The wider capsule and its words were drawn in the
  // capsule's rows; the keycaps under it are left out, as on a loaded
  // machine the resting pill can first show them in a fallback font and
  // redraw them once the page's own font has come.
  Apart back;
  wait_until([&] {
    back = apart_around_the_capsule(rest, settled([&] { return shot("back-at-rest"); }), ox, oy, 122);
    return back.differing <= back.compared / 100;
  });
  EXPECT_LE(back.differing, back.compared / 100) << "the pill back at rest is not drawn as it was at rest before";
}

TEST_F(PillInProgram, the_start_cue_is_heard_on_the_speaker_when_sound_cues_are_on) {
  write_settings({{"sounds_enabled", true}});
  // Recording from before the program starts: a recorder started just
  // before the press missed the cue, its first second never arriving.
  const auto recording = home_.path() / "speaker.raw";
  const pid_t recorder = pulse_->start_recording(recording);
  ASSERT_GT(recorder, 0);
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  press_dictation_chord();
  ASSERT_TRUE(eventually([&] { return reached("listening"); }, 30s));
  // The cue's 880 Hz tone, well above the rest of the spectrum, for (nearly)
  // its whole 120 ms: counted in 10 ms stretches of what the recorder has
  // written so far, until it is all there.
  std::size_t recorded = 0;
  int toned = 0;
  double loudest = 0, beside = 0;
  const auto count_the_tone = [&] {
    const std::string raw = slurp(recording);
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    recorded = samples.size();
    const std::size_t window = 441;
    toned = 0;
    loudest = beside = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
      const double cue = tone_power(samples, at, window, 880, 44100);
      const double off = tone_power(samples, at, window, 620, 44100);
      // Amplitude 614 of 32768 is a power of about 3.5e-4 at its own frequency.
      if (cue > 1e-4 && cue > 10 * off) ++toned;
      if (cue > loudest) {
        loudest = cue;
        beside = off;
      }
    }
    return toned;
  };
  // The 120 ms tone: on a loaded machine the sink may take its first frames late.
  wait_until([&] { return count_the_tone() >= 5; }, generous(), 200ms);
  PulseDaemon::finish(recorder);
  count_the_tone();
  ASSERT_GT(recorded, 0u) << "the speaker's monitor recorded nothing";
  std::string cues;
  std::istringstream lines(slurp(tap_));
  for (std::string line; std::getline(lines, line);)
    if (line.find("sound-cue") != std::string::npos) cues += line + "\n";
  EXPECT_GE(toned, 5) << "the 880 Hz tone reached the speaker for " << toned * 10 << " ms (loudest " << loudest
                       << ", beside it " << beside << "); the cues sent: " << cues;
}

TEST_F(PillInProgram, a_pill_dragged_with_the_pointer_moves_and_comes_back_there_after_a_restart) {
  write_settings({});
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  const auto [ox, oy] = origin(overlay_);
  const int grab_x = ox + 310;
  const int grab_y = oy + 98;
  // Over the capsule first, until the window takes a press there.
  xdotool({"mousemove", "--sync", std::to_string(grab_x), std::to_string(grab_y)});
  ASSERT_TRUE(wait_until([&] { return takes_clicks_at(overlay_, grab_x - ox, grab_y - oy); }))
      << "the capsule under the pointer never took clicks";
  xdotool({"mousedown", "1"});
  // The pointer walks away in steps and then rocks by one step, so the
  // window manager's move sees motion however late the page starts it; the
  // button is let go once the window has followed.
  std::pair<int, int> moved;
  int step = 0;
  const bool followed = wait_until(
      [&] {
        ++step;
        const int at = std::min(step, 10) + (step > 10 ? step % 2 : 0);
        xdotool({"mousemove", std::to_string(grab_x + 20 * at), std::to_string(grab_y + 15 * at)});
        moved = origin(overlay_);
        return moved.first >= ox + 150 && moved.second >= oy + 100;
      },
      generous(), 60ms);
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(followed) << "the pill did not follow the pointer: it is at " << moved.first << "," << moved.second;
  // Where it rests once the button is up.
  moved = settled([&] { return origin(overlay_); });
  // Saved once the window rests.
  ASSERT_TRUE(eventually([&] {
    const json s = settings();
    return s.is_object() && s.contains("pill_x") && s["pill_x"] == moved.first;
  })) << slurp(data_folder() / "settings.json");

  app_.signal(SIGTERM);
  ASSERT_EQ(app_.wait_for(30s), 0);
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  const auto again = origin(overlay_);
  EXPECT_EQ(again, moved) << "the pill came back at " << again.first << "," << again.second;
}

// With the caption model in place and "Show my words while I speak" on, a
// Live dictation's words (a Polished one's on a smaller machine) appear above the pill while they are spoken, each
// caption a newer revision sent to the pill alone, and the stop clears them.
// No silence cutoff: the dictation listens until the chord ends it, so the
// words stay up however long a busy machine takes to paint them.
TEST_F(PillInProgram, the_live_caption_grows_above_the_pill_while_words_are_spoken_and_clears_at_the_stop) {
  install_caption_model(data_folder() / "models");
  const auto manifest = home_.path() / "caption-manifest.json";
  spit(manifest, caption_manifest().dump(2));
  // Live dictations get captions on 4 processors or more; Polished ones on
  // any. The program counts those it may run on, and so does the test: it
  // runs in the same CPU set.
  const bool live = zidivar_lib::usable_processors() >= 4;
  write_settings({{"dictation_mode", live ? "instant" : "flow"}, {"show_live_preview", true}, {"silence_ms", 0}});
  start_program({"ZIDIVAR_TEST_PREVIEW_MANIFEST=" + manifest.string()});
  ASSERT_FALSE(HasFatalFailure());
  const auto [ox, oy] = origin(overlay_);
  // The band above the capsule, where the caption line sits: light text on
  // the desktop's grey while the words came, none before or once it ended.
  auto light = [&](const Shot& shot) {
    int n = 0;
    for (int y = oy + 30; y < oy + 80; ++y)
      for (int x = ox + 20; x < ox + 600; ++x) {
        const std::uint32_t p = shot.at(x, y);
        n += (p >> 16) > 200 && ((p >> 8) & 0xff) > 200 && (p & 0xff) > 200;
      }
    return n;
  };
  const Shot before = rest_;
  press_dictation_chord();
  ASSERT_TRUE(eventually([&] { return reached("listening"); })) << "the chord did not start listening";
  const pid_t player = pulse_->start_paplay(speech_);
  ASSERT_GT(player, 0);
  auto words_shown = [&] {
    const auto captions = events("zidivar://live-caption");
    if (captions.empty()) return std::size_t{0};
    const std::string text = captions.back().value("text", "");
    return text.empty() ? 0 : static_cast<std::size_t>(std::ranges::count(text, ' ')) + 1;
  };
  ASSERT_TRUE(eventually([&] { return words_shown() >= 3 || reached("idle"); })) << diagnostic_log();
  ASSERT_FALSE(reached("idle")) << "the dictation ended before three words were captioned";
  // A loaded machine may take a while to paint the words.
  Shot during = shot("caption-listening");
  eventually([&] { return light(during = shot("caption-listening")) > 100 || reached("idle"); });
  ASSERT_FALSE(reached("idle")) << "the dictation ended by itself with no silence cutoff";
  EXPECT_EQ(PulseDaemon::wait(player), 0);
  press_dictation_chord();
  ASSERT_TRUE(eventually([&] { return reached("idle"); }, 60s)) << "the chord did not end the dictation";
  ASSERT_TRUE(eventually([&] {
    const auto c = events("zidivar://live-caption");
    return !c.empty() && c.back().value("text", "x").empty();
  })) << "no clearing caption";
  // A loaded machine may take a while to paint the cleared line.
  Shot after = shot("caption-after");
  eventually([&] { return light(after = shot("caption-after")) == 0; });

  const std::vector<json> captions = events("zidivar://live-caption");
  ASSERT_GE(captions.size(), 4u);
  const std::string words = "live captions show the words while you speak to your computer today and they keep up";
  const std::uint64_t session = captions.front().value("sessionId", std::uint64_t{0});
  for (std::size_t i = 0; i < captions.size(); ++i) {
    EXPECT_EQ(captions[i]["to"], "overlay") << captions[i];
    EXPECT_EQ(captions[i].value("sessionId", std::uint64_t{0}), session);
    EXPECT_EQ(captions[i].value("revision", std::uint64_t{0}), i + 1) << captions[i];
    const std::string text = captions[i].value("text", "");
    if (i + 1 < captions.size()) EXPECT_TRUE(!text.empty() && words.starts_with(text)) << text;
  }
  EXPECT_EQ(captions.back().value("text", "x"), "");
  EXPECT_EQ(light(before), 0);
  EXPECT_GT(light(during), 100) << "no caption was drawn above the pill";
  EXPECT_EQ(light(after), 0) << "the caption outlived the dictation";
}

// Where no compositor runs, the pill's window is cut to its capsule and the
// capsule drawn opaque, so every face reads on any desktop: a window drawn
// see-through there shows a black box and a blank black capsule.
class PillWithoutCompositor : public PillInProgram {
 protected:
  PillWithoutCompositor() : PillInProgram(/*composited=*/false) {}

  // What the screen shows of the pill's window, by the shape it is cut to.
  struct Face {
    bool shaped = false;      // cut to less than the whole window
    int inside = 0;           // pixels within the cut
    int black = 0;            // of those, pure black: nothing painted there
    int light = 0;            // of those, light: the face's words and marks
    bool desktop_beside = false;  // the window's corner shows the desktop
    bool operator==(const Face&) const = default;
    bool during = false;          // read while the face was still meant to show
    // Painted opaque within its cut, the desktop beside it; with words, some of them light.
    bool painted() const { return shaped && inside > 0 && black < inside / 20 && desktop_beside; }
    bool readable() const { return painted() && light > 30; }
  };
  // Read from the window's stretch of the screen alone, so reads come quickly
  // enough to catch each face while it shows.
  Face face() {
    Face f;
    int count = 0, ordering = 0;
    XRectangle* cut = XShapeGetRectangles(screen_, overlay_, ShapeBounding, &count, &ordering);
    XWindowAttributes a{};
    XGetWindowAttributes(screen_, overlay_, &a);
    const auto [ox, oy] = origin(overlay_);
    XImage* image = ox >= 0 && oy >= 0
                        ? XGetImage(screen_, DefaultRootWindow(screen_), ox, oy, a.width, a.height, AllPlanes, ZPixmap)
                        : nullptr;
    if (cut == nullptr || image == nullptr) {
      if (cut != nullptr) XFree(cut);
      if (image != nullptr) XDestroyImage(image);
      return f;
    }
    long area = 0;
    for (int i = 0; i < count; ++i) area += long(cut[i].width) * cut[i].height;
    f.shaped = area > 0 && area < long(a.width) * a.height;
    for (int i = 0; i < count; ++i)
      for (int y = std::max(0, int(cut[i].y)); y < cut[i].y + cut[i].height && y < a.height; ++y)
        for (int x = std::max(0, int(cut[i].x)); x < cut[i].x + cut[i].width && x < a.width; ++x) {
          const std::uint32_t p = XGetPixel(image, x, y) & 0xffffff;
          ++f.inside;
          f.black += p == 0;
          f.light += std::min({(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff}) > 180;
        }
    f.desktop_beside = (XGetPixel(image, 0, 0) & 0xffffff) == desktop;
    XFree(cut);
    XDestroyImage(image);
    return f;
  }
  // Read again and again for as long as `lasting` says the face is meant to
  // show, until two reads running agree that it is painted (and, with
  // `with_words`, shows its words): a face that animates never gives two
  // equal pictures, but a readable one gives two readable ones. The last
  // read either way; the screen is kept under `name` for a person to look at.
  Face face_while(const std::string& name, const std::function<bool()>& lasting, bool with_words = true) {
    Face f;
    bool before = false;
    wait_until([&] {
      f = face();
      f.during = lasting();
      const bool good = f.during && (with_words ? f.readable() : f.painted());
      const bool stable = good && before;
      before = good;
      return stable || !f.during;
    }, 30s, 50ms);
    shot(name);
    return f;
  }
  static constexpr std::uint32_t desktop = 0x3070a0;
};

TEST_F(PillWithoutCompositor, each_face_is_painted_opaque_in_a_window_cut_to_the_capsule) {
  ASSERT_EQ(x_.run({"xsetroot", "-solid", "#3070a0"}), 0);
  write_settings({});
  start_program(std::vector<std::string>{"ZIDIVAR_SCRIPTED_DECODE_MS=4000"});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(eventually([&] { return diagnostic_log().find("drawn opaque and cut to their shape") != std::string::npos; }))
      << "the program did not see that no compositor runs";
  const auto describe = [](const Face& f) {
    return "shaped " + std::to_string(f.shaped) + ", " + std::to_string(f.inside) + " pixels inside, " +
           std::to_string(f.black) + " black, " + std::to_string(f.light) + " light, desktop beside " +
           std::to_string(f.desktop_beside) + (f.during ? "" : ", read only after the face had gone");
  };
  const Face rest = face_while("rest", [] { return true; }, /*with_words=*/false);
  EXPECT_TRUE(rest.painted()) << "at rest: " << describe(rest);

  // Past its warm-up face once the microphone hears the words.
  Dictating dictating;
  ASSERT_NO_FATAL_FAILURE(dictate_into_a_field(dictating));
  const pid_t player = dictating.player;
  const Face listening = face_while("listening", [&] { return !reached("thinking"); });
  EXPECT_TRUE(listening.during && listening.readable()) << "listening: " << describe(listening);

  ASSERT_TRUE(eventually([&] { return reached("thinking"); }, 60s)) << "the silence after the words did not end it";
  // The recogniser takes four seconds over the words: the face has that long to be read.
  const Face thinking = face_while("transcribing", [&] { return !reached("idle"); });
  EXPECT_TRUE(thinking.during && thinking.readable()) << "transcribing: " << describe(thinking);

  ASSERT_TRUE(eventually([&] { return reached("idle"); }, 60s));
  ASSERT_TRUE(eventually([&] {
    for (const json& p : events("zidivar://pill"))
      if (p["face"].value("face", "") == "result") return true;
    return false;
  })) << "the core never sent the pill its result";
  const Face result = face_while("result", [&] { return !folded_after_the_result(); });
  EXPECT_TRUE(result.during && result.readable()) << "result: " << describe(result);
  EXPECT_EQ(PulseDaemon::wait(player), 0);

  // Folded, the window is cut to the resting capsule again, not left at the
  // result's wider shape with a dark tail beside the circle.
  ASSERT_TRUE(eventually([&] { return folded_after_the_result(); }, 60s)) << "the pill never went back to rest";
  Face back;
  EXPECT_TRUE(eventually([&] { return (back = face()).painted() && back.inside == rest.inside; }))
      << "back at rest: " << describe(back) << ", against " << rest.inside << " pixels inside at rest";
}

}  // namespace
}  // namespace zidivar_test
