// The dictation machine on its real road: a chord typed by a second X client
// on a private Xvfb reaches the program's own global-shortcut handler, the
// machine opens the real listen worker on a private PulseAudio daemon's
// virtual microphone, speech then silence ends the session by itself, and a
// transcription that moves the machine as the real one does takes it through
// thinking and typing back to idle. Only recognition and delivery are fakes.
#include <glib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/listen_session.h"
#include "audio/speech_audio.h"
#include "settings/global_shortcut.h"
#include "app/setup.h"
#include "machine/machine_fixture.h"
#include "platform/global_shortcuts.h"
#include "platform/microphone.h"
#include "platform/x_keyboard.h"
#include "platform/x_session.h"
#include "settings/file.h"
#include "settings/state.h"
#include "shell_config/shell_config.h"
#include "support/pulse_daemon.h"
#include "support/temp_dir.h"
#include "verdict/verdict.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace std::chrono_literals;
using machine::AppState;
using ::testing::ElementsAre;

// The fixture's application posting to a GLib main loop that this thread
// runs, with the program's X11 shortcut facility on a private display.
class DictationRoad : public MachineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    ASSERT_TRUE(keyboard.ok());
    ASSERT_TRUE(g_main_context_acquire(context));
    g_main_context_push_thread_default(context);
    app.glib_context = context;
    auto opened = platform::open_x11_shortcuts(x.display());
    ASSERT_TRUE(opened) << opened.error();
    install_shortcut_facility(app, std::shared_ptr<platform::GlobalShortcuts>(std::move(*opened)));
    // What an earlier test left in the process-wide trigger must not count.
    set_dictation_trigger({});
  }

  void TearDown() override {
    machine::cancel_listening(app, "test", machine::SessionCheck::unchecked());
    // The facility's X thread ends before its display and the application go.
    if (auto* held = state.try_state<ShortcutFacility>()) held->set(nullptr);
    set_dictation_trigger({});
    // Let the last posted steps run, then take the loop away from the application.
    run_loop_until([] { return false; }, 100ms);
    app.glib_context = nullptr;
    reinstall();
    g_main_context_pop_thread_default(context);
    g_main_context_release(context);
  }

  ~DictationRoad() override { g_main_context_unref(context); }

  // Plays the main thread until `done` holds or `limit` passes.
  template <class Done>
  bool run_loop_until(Done done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + zidivar_test::scaled(limit);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool loop_until_effect(const std::string& text, std::chrono::milliseconds limit = 60s) {
    return run_loop_until([&] { return app.wait_for(text, 0s); }, limit);
  }

  void press_dictation_chord() { keyboard.press_chord({XK_Control_L, XK_Shift_L}, XK_u); }

  XSession x{false};
  OtherClient keyboard{x.display()};
  GMainContext* context = g_main_context_new();
};

// The transcription as the real one moves the machine: typing for the
// delivery, then the session's verdict settled and back to idle.
void deliver_like_the_real_transcription(platform::App& app, std::uint64_t session) {
  machine::set_app_state(app, AppState::typing);
  verdict::settle_verdict(app.state().state<verdict::DeliveryVerdict>(), session);
  machine::set_app_state(app, AppState::idle);
}

TEST_F(DictationRoad, AChordPressListensUntilSilenceThenThinksTypesAndRestsWithItsEventsInOrder) {
  auto daemon = PulseDaemon::start();
  if (!daemon) GTEST_SKIP() << daemon.error();
  auto clip = spoken_clip("Please send the report to the team before Friday.", 0.3, 0.5);
  if (!clip) GTEST_SKIP() << "espeak-ng or sox is missing";
  const auto wav = (*daemon)->dir() / "speech.wav";
  write_wav16(wav, clip->samples);

  state.state<settings::DictationModeState>().set(DictationMode::flow);
  state.state<settings::SilenceMs>().set(1500);
  std::shared_ptr<platform::Microphones> mics = platform::make_pulse_microphones({.server = (*daemon)->server()});

  // The real worker and meter; only the sound server is the test's own.
  std::mutex seen_mutex;
  std::shared_ptr<audio::PhaseCell> phase;
  std::optional<machine::Samples> transcribed;
  auto n = recording_neighbours();
  n.start_listen_worker = [&, mics](ListenSession& session, audio::ListenArgs args, audio::AudioSource source) {
    args.microphones = mics.get();
    {
      std::lock_guard guard(seen_mutex);
      phase = args.phase;
    }
    return audio::start_listen_worker(session, std::move(args), std::move(source));
  };
  n.vad_meter_thread = {};
  n.stop_mic_test = {};
  n.run_transcription = [&](platform::App& a, machine::Samples samples, std::optional<transcribe::LoadedModel>,
                            std::uint64_t session) {
    {
      std::lock_guard guard(seen_mutex);
      transcribed = std::move(samples);
    }
    deliver_like_the_real_transcription(a, session);
  };
  machine::install_neighbours(std::move(n));

  ASSERT_TRUE(register_shortcut(state, settings::default_shortcut));
  default_setup_steps().install_dictation_trigger();
  press_dictation_chord();
  ASSERT_TRUE(loop_until_effect(state_event("listening", 1))) << "the chord press did not start a dictation";

  // Speech starts once the microphone delivers, so none of it is lost to the opening.
  auto mic_open = [&] {
    std::lock_guard guard(seen_mutex);
    return phase && phase->get() != audio::MicPhase::starting;
  };
  ASSERT_TRUE(run_loop_until(mic_open, 20s)) << "no packet from the virtual microphone";
  const pid_t player = (*daemon)->start_paplay(wav);
  const bool rested = loop_until_effect(state_event("idle", 1), 90s);
  PulseDaemon::wait(player);
  ASSERT_TRUE(rested) << "the session did not end on silence and come back to idle";

  EXPECT_THAT(effects_of({"zidivar://state"}),
              ElementsAre(state_event("listening", 1), state_event("thinking", 1), state_event("typing", 1),
                          state_event("idle", 1)));
  EXPECT_EQ(state.state<LastStopReason>().get(), StopReason::auto_);
  // The silence the worker measured before it stopped, within a few 16 ms frames of the setting.
  EXPECT_NEAR(static_cast<double>(state.state<SessionTrailingSilenceMs>().get()), 1500.0, 64.0);

  // The recording handed to the transcription holds the spoken sentence.
  {
    std::lock_guard guard(seen_mutex);
    ASSERT_TRUE(transcribed);
    const std::size_t spoken = clip->speech_end - clip->speech_start;
    EXPECT_GE(transcribed->size(), spoken * 9 / 10);
    const auto loudest = std::ranges::max(*transcribed, {}, [](std::int16_t s) { return std::abs(s); });
    EXPECT_GT(std::abs(loudest), 3000);
  }

  // The session closes whole: the overlay finish sees it settled, and nothing of it is left behind.
  ASSERT_TRUE(loop_until_effect("finish 1 auto")) << "the overlay finish never ran";
  EXPECT_EQ(current(), AppState::idle);
  EXPECT_FALSE(state.state<AudioSession>().get());
  EXPECT_FALSE(state.state<machine::TypingLinger>().get());
  EXPECT_FALSE(state.state<machine::QueuedDictation>().with([](const auto& q) { return q != nullptr; }));

  // The next press opens the next session on the same road.
  press_dictation_chord();
  ASSERT_TRUE(loop_until_effect(state_event("listening", 2)));
}

// The program's own set-up, with a settings file naming a chord of its own:
// after it the chord is grabbed on the display, and its press reaches the
// dictation machine. The process-long workers and the data folder's log are
// left out: they outlive a test's state.
TEST_F(DictationRoad, AfterTheSetUpHookTheSavedChordStartsADictation) {
  TempDir home;
  const auto data = home.path() / "in.tovu.zidivar";
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  std::ofstream(data / settings::settings_file_name) << R"({"shortcut": "Alt+Shift+D"})";
  std::filesystem::permissions(data / settings::settings_file_name,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const char* kept_home = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> before = kept_home ? std::optional<std::string>(kept_home) : std::nullopt;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);

  app.mutable_config().windows = shell_config::window_records();
  app.mutable_config().default_window_icon = shell_config::default_window_icon();
  app.tray_error.reset();
  SetupSteps steps = default_setup_steps();
  steps.data_dir = [] { return std::optional<std::filesystem::path>(); };
  steps.spawn = [](std::string, std::function<void()>) -> std::expected<void, std::error_code> { return {}; };
  steps.arguments = [] { return std::vector<std::string>{"zidivar"}; };
  // The fixture's transcription stays: this test ends in thinking.
  steps.install_transcription = [] {};
  const auto done = setup_app(app, steps);
  if (before) {
    ::setenv("XDG_DATA_HOME", before->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(state.state<settings::CurrentShortcut>().get(), "Alt+Shift+D");

  keyboard.press_chord({XK_Alt_L, XK_Shift_L}, XK_d);
  ASSERT_TRUE(loop_until_effect(state_event("listening", 1))) << "the saved chord did not reach the machine";
  ASSERT_TRUE(app.wait_for("listen 1"));
  keyboard.press_chord({XK_Alt_L, XK_Shift_L}, XK_d);
  ASSERT_TRUE(loop_until_effect(state_event("thinking", 1)));
  EXPECT_THAT(effects_of({"zidivar://state"}), ElementsAre(state_event("listening", 1), state_event("thinking", 1)));
}

}  // namespace
}  // namespace zidivar_test
