// What one second of dictation audio costs the listen worker: resampling a
// 48 kHz device's packets to 16 kHz and judging every 16 ms frame with the
// voice-activity network. The "core_share" counter is the fraction of one
// core that real time asks for; it must stay small.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "audio/resample.h"
#include "audio/vad.h"

namespace {

using namespace zidivar_lib::audio;

void BM_ListenWorkerPerAudioSecond(benchmark::State& state) {
  auto detector = make_silero_detector();
  if (!detector) {
    state.SkipWithError(detector.error().c_str());
    return;
  }
  // A voice-like signal: a few harmonics under a slow swell.
  std::vector<float> second(48000);
  for (std::size_t i = 0; i < second.size(); ++i) {
    const double t = static_cast<double>(i) / 48000;
    second[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 3 * t) *
                                   (std::sin(2 * std::numbers::pi * 180 * t) + 0.5 * std::sin(2 * std::numbers::pi * 360 * t)));
  }
  auto resampler = make_resampler_state(48000);
  std::vector<std::int16_t> recording;
  std::size_t cursor = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < second.size(); at += 960)
      resample_into_buffer(resampler, std::span(second).subspan(at, 960), recording);
    while (cursor + vad_frame_samples <= recording.size()) {
      benchmark::DoNotOptimize(
          (*detector)->speech_probability(std::span(recording).subspan(cursor, vad_frame_samples)));
      cursor += vad_frame_samples;
    }
    if (recording.size() > 16000 * 60) {
      recording.erase(recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(cursor));
      cursor = 0;
    }
  }
  // Seconds of work per second of audio: the share of one core.
  state.counters["core_share"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListenWorkerPerAudioSecond)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
