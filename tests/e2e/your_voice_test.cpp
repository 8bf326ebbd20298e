// The Your Voice page as a user meets it, in the real program: two spoken
// dictations (the scripted recogniser hears a long text each time), the page's
// figures read through the accessibility tree and compared with what the core
// keeps, the same figures after a restart, the reached milestone shown once,
// and the share card saved through the real GTK save dialog and decoded.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

constexpr const char* chord = "Ctrl+Alt+D";
// The scripted build names its windows and its accessible application after itself.
constexpr const char* app_name = "zidivar-scripted";

// The scripted recogniser hears this each time: 522 words, so two dictations pass the first milestone.
std::string long_transcript() {
  std::string text;
  for (int i = 0; i < 58; ++i) text += (i ? " " : "") + std::string("Please send the report to the team before Friday.");
  return text;
}

// 1040 as the page may write it: with or without the locale's grouping.
std::vector<std::string> number_forms(std::uint64_t n) {
  std::string plain = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i > 0 && (plain.size() - i) % 3 == 0) grouped += ',';
    grouped += plain[i];
  }
  return grouped == plain ? std::vector<std::string>{plain} : std::vector<std::string>{grouped, plain};
}

class YourVoice : public SpeakingTest {
 protected:
  void SetUp() override { speaking_set_up(3.0); }

  std::filesystem::path data_folder() const { return home_.path() / "data" / "in.tovu.zidivar"; }
  std::string diagnostic_log() const { return slurp(data_folder() / "zidivar-diagnostic.log"); }
  std::size_t log_count(std::string_view piece) const {
    const std::string log = diagnostic_log();
    std::size_t n = 0;
    for (auto at = log.find(piece); at != std::string::npos; at = log.find(piece, at + piece.size())) ++n;
    return n;
  }
  json saved_stats() const {
    return json::parse(slurp(data_folder() / "stats.json"), nullptr, /*allow_exceptions=*/false);
  }

  void write_settings() {
    std::filesystem::create_directories(data_folder());
    ::chmod(data_folder().c_str(), 0700);
    const json settings{{"settings_schema", 1},  {"mic", "Virtual Microphone"}, {"shortcut", chord},
                        {"dictation_mode", "flow"}, {"silence_ms", 1500},       {"inject_mode", "paste"},
                        {"onboarding_seen", true},  {"update_auto_check", false}, {"sounds_enabled", false}};
    spit(data_folder() / "settings.json", settings.dump(2));
    ::chmod((data_folder() / "settings.json").c_str(), 0600);
  }

  // The scripted program with its accessibility bridge on, back once its chord and model are ready.
  void start_program() {
#ifdef ZIDIVAR_SCRIPTED_EXECUTABLE
    const std::size_t ready_before = log_count("transcribe: model ready in ");
    const std::size_t chord_before = log_count(std::string("registered global shortcut: ") + chord);
    std::vector<std::string> vars = accessible_env();
    vars.push_back("PULSE_SERVER=" + pulse_->server());
    vars.push_back("ZIDIVAR_SCRIPTED_TRANSCRIPT=" + transcript_.string());
    vars.push_back("ZIDIVAR_EVENT_TAP=" + tap_.string());
    app_ = Process({ZIDIVAR_SCRIPTED_EXECUTABLE}, vars);
    ASSERT_TRUE(app_.started());
    ASSERT_TRUE(eventually([&] { return log_count("transcribe: model ready in ") > ready_before; }, 90s))
        << "the speech model never finished loading";
    // The model loads beside the set-up, so it can be ready before the chord is.
    ASSERT_TRUE(eventually([&] { return log_count(std::string("registered global shortcut: ") + chord) > chord_before; }, 60s))
        << "the chord was never registered";
#endif
  }

  void stop_program() {
    app_.signal(SIGTERM);
    EXPECT_EQ(app_.wait_for(30s), 0);
  }

  // The chord, the words, and the silence that ends the session; back once its text was counted.
  void dictate(std::uint64_t sessions_after) {
    OtherClient keyboard(x_.display());
    ASSERT_TRUE(keyboard.ok());
    keyboard.press_chord({XK_Control_L, XK_Alt_L}, XK_d);
    ASSERT_TRUE(eventually([&] { return slurp(tap_).find("\"listening\"") != std::string::npos && listening_count() >= sessions_after; }, 30s))
        << "the chord did not start listening";
    const pid_t player = pulse_->start_paplay(speech_);
    ASSERT_GT(player, 0);
    EXPECT_EQ(PulseDaemon::wait(player), 0);
    ASSERT_TRUE(eventually([&] { return saved_stats().value("total_sessions", 0u) == sessions_after; }, 60s))
        << "the dictation was never counted";
  }
  std::size_t listening_count() const {
    std::size_t n = 0;
    std::istringstream lines(slurp(tap_));
    for (std::string line; std::getline(lines, line);)
      if (line.find("zidivar://state") != std::string::npos && line.find("\"listening\"") != std::string::npos) ++n;
    return n;
  }

  // The Your Voice page shown; a press before the page's scripts wired the sidebar does nothing.
  bool open_your_voice(Accessibility& page) {
    return eventually(
        [&] {
          return page.press(app_name, "link", "Your Voice", 2s) &&
                 page.text_holding(app_name, "Used for the time-saved estimate.", 2s);
        },
        60s);
  }
  std::optional<std::string> shown(Accessibility& page, const std::vector<std::string>& forms,
                                   std::chrono::milliseconds limit = generous()) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    do {
      for (const std::string& form : forms)
        if (auto text = page.text_holding(app_name, form, 300ms)) return text;
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }

  std::filesystem::path transcript_ = home_.path() / "heard.txt";
  std::filesystem::path tap_ = home_.path() / "events.jsonl";
  Process app_;
};

TEST_F(YourVoice, the_page_shows_what_the_core_counted_the_same_after_a_restart_and_saves_the_card_as_a_png) {
  spit(transcript_, long_transcript());
  write_settings();
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  dictate(1);
  ASSERT_FALSE(HasFatalFailure());
  dictate(2);
  ASSERT_FALSE(HasFatalFailure());

  const json counted = saved_stats();
  const std::uint64_t words = counted.value("total_words", 0u);
  ASSERT_EQ(words, 2u * 522u) << counted.dump();
  Accessibility page(x_.display(), bus_.address());
  ASSERT_TRUE(page.ok()) << "no accessibility bus to read the program's pages";
  ASSERT_TRUE(open_your_voice(page)) << "the sidebar's Your Voice entry did not show the page";
  EXPECT_TRUE(shown(page, number_forms(words))) << "the page does not show the " << words << " words counted";
  EXPECT_TRUE(page.text_holding(app_name, "sessions", generous()));
  // The first milestone, shown once and acknowledged to the core.
  EXPECT_TRUE(shown(page, {"You've dictated 1,000 words with your voice.", "You've dictated 1000 words with your voice."}))
      << "the reached milestone was not shown";
  ASSERT_TRUE(eventually([&] { return saved_stats().value("acknowledged_word_milestone", 0u) == 1000u; }))
      << "the milestone was never acknowledged";

  // A restart reads the same figures back, and the milestone stays acknowledged.
  stop_program();
  start_program();
  ASSERT_FALSE(HasFatalFailure());
  // The first start found no file; the restart read the one the dictations wrote.
  EXPECT_EQ(log_count("stats: loaded from "), 1u);
  ASSERT_TRUE(open_your_voice(page));
  EXPECT_TRUE(shown(page, number_forms(words))) << "after a restart the page lost the counted words";
  EXPECT_FALSE(shown(page, {"You've dictated 1"}, 3s)) << "an acknowledged milestone was shown again";
  EXPECT_EQ(saved_stats().value("total_words", 0u), words);

  // The card, saved where the user types in the real save dialog, opens as a 2400 by 1260 image.
  const auto chosen = home_.path() / "my pictures" / "my card.png";
  std::filesystem::create_directories(chosen.parent_path());
  ASSERT_TRUE(page.press(app_name, "push button", "Share my stats"));
  ASSERT_TRUE(page.press(app_name, "push button", "Save PNG"));
  ASSERT_TRUE(x_.focus("^Save the statistics card$", generous())) << "the save dialog did not appear";
  ASSERT_EQ(x_.run({"xdotool", "key", "--clearmodifiers", "ctrl+a"}), 0);
  ASSERT_EQ(x_.run({"xdotool", "type", "--delay", "5", chosen.string()}, 30s), 0);
  ASSERT_EQ(x_.run({"xdotool", "key", "Return"}), 0);
  ASSERT_TRUE(eventually([&] { return log_count("stats card saved as #") == 1; })) << "the card was never saved";
  EXPECT_TRUE(page.shows(app_name, "push button", "Saved \u2713", generous())) << "the button did not confirm the save";
  EXPECT_EQ(diagnostic_log().find("my card"), std::string::npos) << "the chosen file's name reached the log";

  GError* error = nullptr;
  GdkPixbuf* card = gdk_pixbuf_new_from_file(chosen.c_str(), &error);
  ASSERT_NE(card, nullptr) << "the saved card does not decode: " << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(card), 2400);
  EXPECT_EQ(gdk_pixbuf_get_height(card), 1260);
  // The card's dark ground at its bottom-left corner, not an empty canvas.
  const guchar* pixels = gdk_pixbuf_get_pixels(card);
  const guchar* corner = pixels + (1259 * gdk_pixbuf_get_rowstride(card));
  EXPECT_LT(corner[0] + corner[1] + corner[2], 3 * 40) << "the card's ground is not drawn";
  if (gdk_pixbuf_get_has_alpha(card)) EXPECT_EQ(corner[3], 255);
  g_object_unref(card);

  EXPECT_FALSE(app_.poll()) << "the program ended by itself";
  stop_program();
}

}  // namespace
}  // namespace zidivar_test
