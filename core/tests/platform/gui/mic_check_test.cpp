// The welcome tour's microphone check in the real engine on the real commands
// and a sound server of the test's own: a microphone that hears speech, one
// that hears nothing, and one plugged in while the tour is open.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/registration.h"
#include "app/startup.h"
#include "audio/capture.h"
#include "audio/mic_test.h"
#include "audio/speech_audio.h"
#include "lib/app_state.h"
#include "lib/dispatch.h"
#include "lib/read_file.h"
#include "lib/runtime.h"
#include "platform/gui/shell_fixture.h"
#include "platform/log_capture.h"
#include "platform/microphone.h"
#include "settings/file.h"
#include "shell_config/asset_server.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "transcribe/transcriber.h"
#include "updater/service.h"

namespace zidivar_test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Keeps an environment variable for the test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class MicCheckTest : public ShellFixture {
 protected:
  void SetUp() override {
    auto daemon = PulseDaemon::start();
    if (!daemon) GTEST_SKIP() << daemon.error();
    pulse_ = std::move(*daemon);
    add_silent_microphone("quiet", "Quiet Microphone");
    auto clip = spoken_clip("Testing my microphone, one two three, testing.", 0.5, 0.5);
    if (!clip) GTEST_SKIP() << "espeak-ng or sox is missing";
    speech_ = data_home_.path() / "speech.wav";
    write_wav16(speech_, clip->samples);
    // The program's sound server is the session's, which libpulse takes from here.
    server_.emplace("PULSE_SERVER", pulse_->server());
    data_env_.emplace("XDG_DATA_HOME", data_home_.path().string());
    ShellFixture::SetUp();
    if (IsSkipped()) return;
    assets = zidivar_lib::shell_config::serve_asset;
    auto feed = zidivar_lib::updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                        "updates.example.test", "https://example.test/download", 0);
    zidivar_lib::register_startup_state(state_, std::move(*feed));
    state_.manage<zidivar_lib::transcribe::Transcriber>();
    // A model host with no data folder: the model card lists the built-in model alone.
    state_.manage<zidivar_lib::transcribe::ModelHostState>(
        zidivar_lib::transcribe::ModelHostState{std::make_shared<zidivar_lib::transcribe::ModelHost>()});
    zidivar_lib::settings::install_settings_saver(state_);
    zidivar_lib::commands::register_commands(dispatcher_);
    handlers.dispatch = [this](zidivar_lib::platform::App&, zidivar_lib::Invocation call) {
      return dispatcher_.dispatch_command(std::move(call));
    };
    start_shell();
  }

  void TearDown() override {
    // The check's capture ends before the sound server does.
    // and its last levels reach the page while the shell still stands.
    if (!IsSkipped()) {
      zidivar_lib::audio::stop_mic_test(state_.state<zidivar_lib::audio::MicTest>());
      pump_posted();
    }
    ShellFixture::TearDown();
  }

  // A null sink whose monitor is remapped into an ordinary microphone: it hears only silence.
  void add_silent_microphone(const std::string& name, const std::string& description) {
    ASSERT_EQ(pulse_->pactl({"load-module", "module-null-sink", "sink_name=" + name + "_out", "rate=48000",
                             "channels=2"}),
              0);
    ASSERT_EQ(pulse_->pactl({"load-module", "module-remap-source", "source_name=" + name, "master=" + name + "_out.monitor",
                             "source_properties=\"device.description='" + description + "'\""}),
              0);
  }

  Json options() {
    return js("main", R"(
      return Array.from(document.getElementById('onboarding-mic').options).map((o) => o.textContent);)");
  }
  std::string hint() { return js("main", "return document.getElementById('onboarding-mic-hint').textContent;"); }
  // The meter's bars as they stand, joined.
  std::string bars() {
    return js("main", R"(
      return Array.from(document.getElementById('onboarding-meter').children).map((b) => b.style.transform).join(' ');)");
  }
  void choose(const std::string& name) {
    js("main", "const s = document.getElementById('onboarding-mic'); s.value = " + Json(name).dump() +
                   "; s.dispatchEvent(new Event('change'));");
  }

  TempDir data_home_;
  std::unique_ptr<PulseDaemon> pulse_;
  std::optional<ScopedEnv> server_;
  std::optional<ScopedEnv> data_env_;
  std::filesystem::path speech_;
  zidivar_lib::StateRegistry state_;
  zidivar_lib::Runtime runtime_;
  zidivar_lib::Dispatcher dispatcher_{state_, runtime_};
};

TEST_F(MicCheckTest, lists_the_servers_microphones_hears_speech_says_when_one_hears_nothing_and_the_next_dictation_opens_the_pick) {
  ASSERT_TRUE(pump_until([&] { return js("main", "return !document.getElementById('onboarding').hidden;") == true; }))
      << "the welcome tour never showed on a fresh profile";
  js("main", "document.querySelector('[data-step=\"0\"] [data-onboarding=\"next\"]').click();");

  // Every microphone of the server, the default marked; the speaker's monitor is no microphone.
  const Json listed = {"System default microphone", "Virtual Microphone (default)", "Pipe Microphone",
                       "Quiet Microphone"};
  ASSERT_TRUE(pump_until([&] { return options() == listed; })) << options().dump();

  // The default hears what the speaker plays: the meter moves and the check says so.
  const std::string resting = bars();
  const pid_t player = pulse_->start_paplay(speech_);
  ASSERT_TRUE(pump_until([&] { return hint() == "Looks good \u2014 your mic is working \u2713"; })) << hint();
  std::string loud = bars();
  EXPECT_NE(loud, resting) << "the meter never moved";
  EXPECT_TRUE(pump_until([&] { return bars() != loud; })) << "the meter stood still while speech played";
  EXPECT_EQ(PulseDaemon::wait(player), 0);

  // A microphone that hears nothing gets the no-signal sentence, and the choice is stored.
  choose("Quiet Microphone");
  ASSERT_TRUE(pump_until([&] { return hint().starts_with("Nothing is arriving from this microphone."); }))
      << hint();
  EXPECT_EQ(state_.state<zidivar_lib::SelectedMic>().get(), "Quiet Microphone");
  ASSERT_TRUE(pump_until([&] {
    const auto text = zidivar_lib::read_file(data_home_.path() / "in.tovu.zidivar" / "settings.json");
    return text && Json::parse(*text, nullptr, false).value("mic", "") == "Quiet Microphone";
  })) << "the choice never reached settings.json";

  js("main", "document.getElementById('onboarding').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));");
  ASSERT_TRUE(pump_until([&] { return js("main", "return document.getElementById('onboarding').hidden;") == true; }));

  // The next dictation opens the microphone picked here, as a session opens it.
  ASSERT_TRUE(LogCapture::active());
  LogCapture::clear();
  {
    auto input = zidivar_lib::audio::open_input_stream(zidivar_lib::platform::system_microphones(),
                                                       state_.state<zidivar_lib::SelectedMic>().get());
    ASSERT_TRUE(input) << input.error();
    EXPECT_FALSE(input->fallback) << "the picked microphone was not found";
  }
  EXPECT_TRUE(LogCapture::contains("audio: input device = 'Quiet Microphone'"));

  // A microphone plugged in meanwhile is listed the next time the tour opens.
  add_silent_microphone("late", "Late Microphone");
  js("main", "document.getElementById('about-replay-welcome').click();");
  ASSERT_TRUE(pump_until([&] { return js("main", "return !document.getElementById('onboarding').hidden;") == true; }));
  js("main", "document.querySelector('[data-step=\"0\"] [data-onboarding=\"next\"]').click();");
  const Json relisted = {"System default microphone", "Virtual Microphone (default)", "Pipe Microphone",
                         "Quiet Microphone", "Late Microphone"};
  ASSERT_TRUE(pump_until([&] { return options() == relisted; })) << options().dump();
  EXPECT_EQ(js("main", "return document.getElementById('onboarding-mic').value;"), "Quiet Microphone")
      << "the stored choice is not the one selected";
}

}  // namespace
}  // namespace zidivar_test
