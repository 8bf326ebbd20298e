// A saved recording as a user meets it, in the real program: a dictation with
// Save audio on leaves a clip; History's usage line counts it; the row's play
// control sounds it through WebKit's media element, GStreamer and the private
// PulseAudio daemon, where the speaker's monitor records what came out; and
// its Save control copies it through the real GTK save dialog, whose name
// field is typed into from another X client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility.h"
#include "speaking_fixture.h"
#include "support/files.h"
#include "support/wait.h"
// Last: Xlib's None and Bool macros would break gtest's and json's templates.
#include "platform/x_keyboard.h"

namespace zidivar_test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// The samples of a 16-bit mono WAV with a 44-byte header.
std::vector<double> samples_of(const std::string& wav) {
  std::vector<double> out;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[i]) | (static_cast<std::uint8_t>(wav[i + 1]) << 8));
    out.push_back(v);
  }
  return out;
}

// 10 ms at 16 kHz.
constexpr std::size_t frame = 160;

// The part of a clip between its first and last sound: how long the player's
// start takes is nobody's to fix, so silence at the ends is left out.
std::vector<double> sounding_part(const std::vector<double>& clip) {
  double loudest = 0;
  std::vector<double> energy(clip.size() / frame);
  for (std::size_t f = 0; f < energy.size(); ++f) {
    for (std::size_t i = 0; i < frame; ++i) energy[f] += clip[f * frame + i] * clip[f * frame + i];
    loudest = std::max(loudest, energy[f]);
  }
  std::size_t first = energy.size(), last = 0;
  for (std::size_t f = 0; f < energy.size(); ++f) {
    if (energy[f] < loudest / 100) continue;
    first = std::min(first, f);
    last = f;
  }
  if (first > last) return {};
  return {clip.begin() + first * frame, clip.begin() + (last + 1) * frame};
}

// Energies of 10 ms frames.
std::vector<double> energies(const std::vector<double>& s, std::size_t from, std::size_t length) {
  std::vector<double> e(length / frame);
  for (std::size_t f = 0; f < e.size(); ++f)
    for (std::size_t i = 0; i < frame; ++i) e[f] += s[from + f * frame + i] * s[from + f * frame + i];
  return e;
}

// The normalised correlation of clip[from, from + length) with `played`
// at its best lag in [low, high], sample by sample. The score and the lag.
std::pair<double, std::size_t> fine_match(const std::vector<double>& clip, std::size_t from, std::size_t length,
                                          const std::vector<double>& played, std::size_t low, std::size_t high) {
  double cn = 0;
  for (std::size_t i = 0; i < length; ++i) cn += clip[from + i] * clip[from + i];
  double match = 0;
  std::size_t at = low;
  for (std::size_t lag = low; lag <= high && lag + length <= played.size(); ++lag) {
    double dot = 0, pn = 0;
    for (std::size_t i = 0; i < length; ++i) {
      dot += clip[from + i] * played[lag + i];
      pn += played[lag + i] * played[lag + i];
    }
    if (pn > 0 && cn > 0 && dot / std::sqrt(pn * cn) > match) match = dot / std::sqrt(pn * cn), at = lag;
  }
  return {match, at};
}

// The same at its best lag in [earliest, latest]: found coarsely on 10 ms
// energies, then sample by sample around the best coarse lag.
std::pair<double, std::size_t> match_at(const std::vector<double>& clip, std::size_t from, std::size_t length,
                                        const std::vector<double>& played, std::size_t earliest, std::size_t latest) {
  if (played.size() < length) return {0, earliest};
  latest = std::min(latest, played.size() - length);
  if (earliest > latest) return {0, earliest};
  const auto ce = energies(clip, from, length);
  const std::size_t first_frame = earliest / frame, last_frame = latest / frame;
  const auto pe = energies(played, first_frame * frame, (last_frame - first_frame) * frame + length);
  std::size_t coarse = first_frame;
  double best = -1;
  for (std::size_t lag = 0; lag + ce.size() <= pe.size(); ++lag) {
    double dot = 0, pn = 0;
    for (std::size_t f = 0; f < ce.size(); ++f) {
      dot += ce[f] * pe[lag + f];
      pn += pe[lag + f] * pe[lag + f];
    }
    const double score = pn > 0 ? dot / std::sqrt(pn) : 0;
    if (score > best) best = score, coarse = first_frame + lag;
  }
  const std::size_t low = std::max(earliest, coarse * frame > 2 * frame ? coarse * frame - 2 * frame : 0);
  return fine_match(clip, from, length, played, low, std::min(latest, coarse * frame + 2 * frame));
}

// How well `played` holds `clip`, in order. The whole clip places it in the
// recording; then each fifth of a second is looked for right after the one
// before it, and where it is not there, within a second of that place: a player
// starved of the processor for a moment leaves a gap of silence in what the
// speaker sounds, and everything after it comes later. The score is the
// pieces' match weighted by their energy, so a gap costs only the piece it
// falls in, while a clip cut short or a wrong one still scores low. (A
// piece's energies alone would place it wrongly: speech has many places of
// the same loudness.)
double best_match(const std::vector<double>& clip, const std::vector<double>& played) {
  constexpr std::size_t piece = 16000 / 5;
  constexpr std::size_t longest_gap = 16000;  // a second
  if (clip.size() < piece || played.size() < clip.size()) return 0;
  std::size_t next = match_at(clip, 0, clip.size(), played, 0, played.size()).second;
  double weighted = 0, total = 0;
  for (std::size_t from = 0; from + piece <= clip.size(); from += piece) {
    double energy = 0;
    for (std::size_t i = 0; i < piece; ++i) energy += clip[from + i] * clip[from + i];
    auto found = fine_match(clip, from, piece, played, next > 2 * frame ? next - 2 * frame : 0, next + 2 * frame);
    if (found.first <= 0.9) {
      // Either side: the whole clip may have been placed by its part after a gap.
      const auto later = match_at(clip, from, piece, played, next > longest_gap ? next - longest_gap : 0, next + longest_gap);
      if (later.first > found.first) found = later;
    }
    weighted += found.first * energy;
    total += energy;
    // The next piece follows this one; a piece not found leaves the next
    // one looked for where it would have followed.
    next = (found.first > 0.5 ? found.second : next) + piece;
  }
  return total > 0 ? weighted / total : 0;
}

class SavedRecording : public SpeakingTest {
 protected:
  void SetUp() override { speaking_set_up(2.0); }

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::filesystem::path store() const { return data_folder() / "recordings" / "history"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }
  bool logged(std::string_view piece) const { return diagnostic_log().find(piece) != std::string::npos; }

  std::vector<std::filesystem::path> clips() const {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(store(), error))
      if (e.path().extension() == ".wav") out.push_back(e.path());
    return out;
  }

  // The program, shown and accessible, on a profile that saves audio.
  void start_program() {
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    const json settings{{"settings_schema", 1},   {"mic", "Virtual Microphone"}, {"shortcut", "Ctrl+Alt+D"},
                        {"dictation_mode", "flow"}, {"silence_ms", 1500},        {"onboarding_seen", true},
                        {"update_auto_check", false}, {"sounds_enabled", false}, {"save_recordings", true}};
    spit(data_folder() / "settings.json", settings.dump(2));
    ::chmod((data_folder() / "settings.json").c_str(), 0600);
    spit(transcript_, "Please send the report to the team before Friday.");
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    std::vector<std::string> vars = accessible_env();
    vars.push_back("PULSE_SERVER=" + pulse_->server());
    vars.push_back("ZIDIVAR_SCRIPTED_TRANSCRIPT=" + transcript_.string());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    app_ = Process({ZIDIVAR_SCRIPTED_EXECUTABLE}, vars);
#endif
    ASSERT_TRUE(app_.started());
    ASSERT_TRUE(eventually([&] { return logged("registered global shortcut: Ctrl+Alt+D"); }, 60s));
    ASSERT_TRUE(eventually([&] { return logged("transcribe: model ready in "); }, 90s));
  }

  bool listening_announced() {
    std::istringstream lines(slurp(tap_));
    std::string line;
    while (std::getline(lines, line)) {
      const json e = json::parse(line, nullptr, false);
      if (e.is_object() && e.value("event", "") == "zidivar://state" && e["payload"].value("state", "") == "listening")
        return true;
    }
    return false;
  }

  // Presses the first control of that name, as a push or a toggle button.
  bool press(Accessibility& page, const std::string& name, std::chrono::milliseconds limit = generous()) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
      if (page.press(app_name_, "push button", name, 500ms) || page.press(app_name_, "toggle button", name, 500ms))
        return true;
    }
    return false;
  }

  // Accessibility and GTK's dialogs name the application after its executable.
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
  const std::string app_name_ = std::filesystem::path(ZIDIVAR_SCRIPTED_EXECUTABLE).filename().string();
#else
  const std::string app_name_ = "zidivar";
#endif
  std::filesystem::path transcript_ = home_.path() / "heard.txt";
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  Process app_;
};

TEST_F(SavedRecording, a_dictation_kept_as_audio_plays_from_its_history_row_and_saves_through_the_dialog) {
  start_program();
  Accessibility page(x_.display(), bus_.address());
  ASSERT_TRUE(page.ok()) << "no accessibility bus";
  // Pressed until the page shows: a press before the page's scripts are wired is lost.
  ASSERT_TRUE(page.open_page(app_name_, "History", "audio on, none yet"))
      << "History never showed the Storage summary before any clip";

  // The dictation: its clip lands in the store.
  {
    OtherClient keyboard(x_.display());
    ASSERT_TRUE(keyboard.ok());
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
  }
  ASSERT_TRUE(eventually([&] { return listening_announced(); }, 30s)) << "the chord did not start listening";
  const pid_t speaker = pulse_->start_paplay(speech_);
  ASSERT_GT(speaker, 0);
  EXPECT_EQ(PulseDaemon::wait(speaker), 0);
  ASSERT_TRUE(eventually([&] { return clips().size() == 1; }, 60s)) << "no clip was saved";
  const std::filesystem::path clip = clips()[0];
  const std::string id = clip.stem().string();
  const std::string clip_bytes = slurp(clip);
  ASSERT_GT(clip_bytes.size(), 44u + 16000);

  // The usage line follows the new clip without a reload by hand.
  EXPECT_TRUE(page.text_holding(app_name_, "audio on · 1 dictation, ")) << "the Storage summary did not count the clip";
  // Opened, the Storage section's meter says the same.
  ASSERT_TRUE(page.press(app_name_, "push button", "STORAGE"));
  EXPECT_TRUE(page.shows(app_name_, "Space used by History")) << "the space meter is not drawn";
  EXPECT_TRUE(page.text_holding(app_name_, "Recordings: 1 dictation, ")) << "the space meter did not count the clip";

  // Played: the speaker's monitor records what came out.
  const auto heard = home_.path() / "played.raw";
  const pid_t recorder = pulse_->start_recording(heard, 16000);
  ASSERT_GT(recorder, 0);
  ASSERT_TRUE(wait_until([&] { return pulse_->recording_stream_open(); })) << "the recorder never connected";
  ASSERT_TRUE(press(page, "Play recording")) << "the row has no play control";
  const auto clip_length = std::chrono::milliseconds(static_cast<long long>(clip_bytes.size() - 44) / 32);
  // Playing once the bytes arrived and GStreamer built its pipeline; back to
  // the play control once the clip ended.
  EXPECT_TRUE(page.shows(app_name_, "toggle button", "Pause recording", 30s)) << "the clip never started playing";
  EXPECT_TRUE(page.shows(app_name_, "toggle button", "Play recording", 20s + clip_length)) << "the clip never ended";
  // What the speaker played reaches the recorder a little after the page says it ended.
  const std::vector<double> sounding = sounding_part(samples_of(clip_bytes));
  double match = 0;
  const auto heard_so_far = [&] {
    std::string raw = slurp(heard);
    raw.insert(0, 44, '\0');  // samples_of skips a header
    return best_match(sounding, samples_of(raw));
  };
  wait_until([&] { return (match = heard_so_far()) > 0.9; }, generous(), 500ms);
  PulseDaemon::finish(recorder);
  match = heard_so_far();
  EXPECT_GT(match, 0.9) << "what the speaker played does not match the clip (" << match << ")";
  EXPECT_FALSE(logged("could not open a clip for playback"));

  // Saved through the dialog, whole, where the user typed.
  const auto folder = home_.path() / "my clips";
  std::filesystem::create_directory(folder);
  const auto chosen = folder / "the report.wav";
  ASSERT_TRUE(press(page, "Save this recording as a WAV file"));

  ASSERT_TRUE(x_.focus("^Save the recording$", generous())) << "the save dialog did not appear";
  ASSERT_EQ(x_.run({"xdotool", "key", "--clearmodifiers", "ctrl+a"}), 0);
  ASSERT_EQ(x_.run({"xdotool", "type", "--delay", "5", chosen.string()}, 30s), 0);
  ASSERT_EQ(x_.run({"xdotool", "key", "Return"}), 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(chosen) && slurp(chosen).size() == clip_bytes.size(); }))
      << "the clip was never exported";
  EXPECT_EQ(slurp(chosen), clip_bytes);
  EXPECT_FALSE(logged("the report")) << "the log named the chosen path";
  EXPECT_EQ(slurp(clip), clip_bytes) << "the store's clip changed";

  EXPECT_FALSE(app_.poll()) << "the program ended by itself";
  app_.signal(SIGTERM);
  EXPECT_EQ(app_.wait_for(generous()), 0);
}

}  // namespace
}  // namespace zidivar_test
