#pragma once
// One Polished listen session on the real path: a WAV played into a private
// PulseAudio daemon's virtual speaker is recorded through its remapped
// microphone by the real listen worker until the silence after it ends the
// session by itself (or, failing that, a stop after a minute or so).
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "audio/fake_neighbours.h"
#include "audio/listen_worker.h"
#include "audio/vad.h"
#include "support/pulse_daemon.h"
#include "support/wait.h"

namespace zidivar_test {

struct PulseRecording {
  std::vector<std::int16_t> samples;
  bool heard_microphone = false;  // a packet came before playback began
  bool ended_by_silence = false;
  std::vector<FakeNeighbours::AutoStop> stops;
  zidivar_lib::audio::MicPhase phase_after = zidivar_lib::audio::MicPhase::starting;
};

inline PulseRecording record_until_silence(PulseDaemon& daemon, const std::filesystem::path& wav) {
  using namespace zidivar_lib::audio;
  using namespace std::chrono_literals;
  auto mics = zidivar_lib::platform::make_pulse_microphones({.server = daemon.server()});
  auto neighbours = std::make_shared<FakeNeighbours>();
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

  PulseRecording out;
  std::thread worker([&] { out.samples = listen_worker(args, OpenMicrophone{}); });
  wait_until([&] { return phase->get() != MicPhase::starting; }, generous(), 5ms);
  out.heard_microphone = phase->get() != MicPhase::starting;
  const pid_t player = daemon.start_paplay(wav);
  for (int i = 0; i < 6 && !out.ended_by_silence; ++i)
    out.ended_by_silence = neighbours->wait_for([&] { return !neighbours->auto_stops.empty(); });
  if (!out.ended_by_silence) args.stop->store(true);
  worker.join();
  PulseDaemon::wait(player);
  out.stops = neighbours->read([&] { return neighbours->auto_stops; });
  out.phase_after = phase->get();
  return out;
}

}  // namespace zidivar_test
