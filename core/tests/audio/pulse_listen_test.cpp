// A whole listen session on the real path: speech from espeak-ng played into a
// private PulseAudio daemon's virtual speaker reaches the worker through the
// remapped microphone, the real detector hears it, and the silence after it
// ends the session by itself.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/fake_neighbours.h"
#include "audio/listen_worker.h"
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

  auto mics = platform::make_pulse_microphones({.server = (*daemon)->server()});
  auto neighbours = std::make_shared<zidivar_test::FakeNeighbours>();
  SegmentHandshake handshake;
  handshake.reset(1);
  auto [chunk_sender, chunk_receiver] = make_chunk_channel();
  auto [meter_sender, meter_receiver] = make_channel<MeterFrame>(1 << 16);
  ListenArgs args;
  args.session_id = 1;
  args.silence_ms = 1500;
  args.live = false;
  args.neighbours = neighbours;
  args.microphones = mics.get();
  args.chunks = std::move(chunk_sender);
  args.meter = std::move(meter_sender);
  args.handshake = &handshake;
  args.detector = [] { return std::move(*make_silero_detector()); };
  auto phase = args.phase;

  std::vector<std::int16_t> recording;
  std::thread worker([&] { recording = listen_worker(args, OpenMicrophone{}); });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (phase->get() == MicPhase::starting && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_NE(phase->get(), MicPhase::starting) << "no packet from the virtual microphone";
  const pid_t player = (*daemon)->start_paplay(path);

  // The session must end by itself; a stop is raised only if it never does.
  bool ended = false;
  for (int i = 0; i < 6 && !ended; ++i) ended = neighbours->wait_for([&] { return !neighbours->auto_stops.empty(); });
  if (!ended) args.stop->store(true);
  worker.join();
  zidivar_test::PulseDaemon::wait(player);
  ASSERT_TRUE(ended) << "the session did not stop on silence";
  auto stops = neighbours->read([&] { return neighbours->auto_stops; });
  EXPECT_EQ(stops[0].target, state::AppState::thinking);
  EXPECT_EQ(stops[0].trailing_ms, 1500u);

  const std::size_t click = onset(recording);
  ASSERT_LT(click, recording.size());
  const std::size_t spoken = onset(recording, click + 1600);  // past the click
  ASSERT_LT(spoken, recording.size());
  const double recorded_ms = (spoken - click) / 16.0;
  const double wav_ms = (onset(wav, 1600)) / 16.0;
  EXPECT_NEAR(recorded_ms, wav_ms, 100.0);
  EXPECT_EQ(phase->get(), MicPhase::listening);
}

}  // namespace
}  // namespace zidivar_lib::audio
