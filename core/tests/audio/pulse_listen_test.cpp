// A whole listen session on the real path: speech from espeak-ng played into a
// private PulseAudio daemon's virtual speaker reaches the worker through the
// remapped microphone, the real detector hears it, and the silence after it
// ends the session by itself.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/pulse_recording.h"
#include "audio/speech_audio.h"
#include "support/pulse_daemon.h"

namespace zidivar_lib::audio {
namespace {

using namespace std::chrono_literals;

// The first sample at `from` or later louder than 3% of full scale.
std::size_t onset(const std::vector<std::int16_t>& s, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i)
    if (std::abs(s[i]) > 1000) return i;
  return s.size();
}

TEST(PulseListen, SpokenWordsThenSilenceEndTheSessionBySilenceWithTheSpeechInPlace) {
  auto daemon = zidivar_test::PulseDaemon::start();
  if (!daemon) GTEST_SKIP() << daemon.error();
  auto clip = zidivar_test::spoken_clip("Please send the report to the team before Friday.", 0.7, 4.0);
  if (!clip) GTEST_SKIP() << "espeak-ng or sox is missing";
  auto detector = make_silero_detector();
  ASSERT_TRUE(detector) << detector.error();

  // A 10 ms click at the very start marks where playback began in the recording.
  std::vector<std::int16_t> wav = clip->samples;
  for (std::size_t i = 0; i < 160; ++i) wav[i] = static_cast<std::int16_t>(i % 2 ? 12000 : -12000);
  const auto path = (*daemon)->dir() / "speech.wav";
  zidivar_test::write_wav16(path, wav);

  const zidivar_test::PulseRecording taken = zidivar_test::record_until_silence(**daemon, path);
  ASSERT_TRUE(taken.heard_microphone) << "no packet from the virtual microphone";
  ASSERT_TRUE(taken.ended_by_silence) << "the session did not stop on silence";
  EXPECT_EQ(taken.stops[0].target, state::AppState::thinking);
  // Silence is measured in 16 ms frames, so a stop can come a frame or so early.
  EXPECT_NEAR(static_cast<double>(taken.stops[0].trailing_ms), 1500.0, 64.0);

  const std::vector<std::int16_t>& recording = taken.samples;
  const std::size_t click = onset(recording);
  ASSERT_LT(click, recording.size());
  const std::size_t spoken = onset(recording, click + 1600);  // past the click
  ASSERT_LT(spoken, recording.size());
  const double recorded_ms = (spoken - click) / 16.0;
  const double wav_ms = (onset(wav, 1600)) / 16.0;
  EXPECT_NEAR(recorded_ms, wav_ms, 100.0);
  EXPECT_EQ(taken.phase_after, MicPhase::listening);
}

}  // namespace
}  // namespace zidivar_lib::audio
