// What the live captions cost: the caption engine's processor time per
// second of dictation audio, and the delay from a 0.4 s batch reaching the
// engine to its caption event. Measured on the tests' tiny generated model,
// and on a model of the downloaded model's size and per-second work (random
// 8-bit weights, generated here on first run with Debian's python3-onnx;
// skipped with a message when that is missing). One inference thread, as
// the program runs it.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/channel.h"
#include "preview/engine.h"

namespace {

namespace fs = std::filesystem;
using namespace zidivar_lib;
using namespace zidivar_lib::preview;

preview_download::PreviewFiles model_files() {
  preview_download::PreviewFiles files;
  const char* names[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};
  for (std::size_t i = 0; i < files.size(); ++i) files[i].name = names[i];
  return files;
}

fs::path tiny_model() { return ZIDIVAR_CAPTION_MODEL_DIR; }

// Generated beside the benchmark once; an earlier copy is reused.
std::optional<fs::path> real_shape_model(std::string& why) {
  const fs::path folder = fs::path(ZIDIVAR_BENCH_DIR) / "caption-real-shape";
  if (fs::exists(folder / "tokens.txt")) return folder;
  const std::string command = "/usr/bin/python3 '" + (tiny_model() / "make_model.py").string() + "' --real-shape '" +
                              folder.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(folder / "tokens.txt")) {
    why = "could not generate the real-shape model (apt-get install python3-onnx)";
    return std::nullopt;
  }
  return folder;
}

// A voice-like signal: a few harmonics under a slow swell, loud enough to
// count as speech; one batch of 6400 samples at a time.
Batch voice_batch(std::size_t index) {
  Batch out(6400);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(index * out.size() + i) / 16000;
    const double swell = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.7 * t);
    const double v = swell * (std::sin(2 * std::numbers::pi * 180 * t) + 0.5 * std::sin(2 * std::numbers::pi * 360 * t));
    out[i] = static_cast<std::int16_t>(std::clamp(v * 9000, -32767.0, 32767.0));
  }
  return out;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::shared_ptr<Recognizer> load(benchmark::State& state, bool real_shape) {
  std::string why;
  const auto folder = real_shape ? real_shape_model(why) : std::optional<fs::path>(tiny_model());
  if (!folder) {
    state.SkipWithError(why.c_str());
    return nullptr;
  }
  auto recognizer = open_recognizer(*folder, model_files());
  if (!recognizer) {
    state.SkipWithError(recognizer.error().c_str());
    return nullptr;
  }
  return *recognizer;
}

// One dictation of 30 s per iteration, batch by batch on one stream: the
// processor time of this thread (the engine's, with sherpa-onnx's single
// inference thread) per second of audio.
void BM_CaptionEngineCpuPerAudioSecond(benchmark::State& state) {
  auto recognizer = load(state, state.range(0) != 0);
  if (!recognizer) return;
  constexpr std::size_t batches = 75;  // 30 s
  std::vector<Batch> audio;
  for (std::size_t i = 0; i < batches; ++i) audio.push_back(voice_batch(i));
  double cpu = 0;
  for (auto _ : state) {
    auto decoder = open_stream(recognizer);
    const double from = thread_cpu_seconds();
    for (const Batch& b : audio) benchmark::DoNotOptimize(decoder->decode(b));
    cpu += thread_cpu_seconds() - from;
  }
  const double audio_seconds = static_cast<double>(state.iterations()) * batches * 0.4;
  state.counters["cpu_per_audio_s"] = cpu / audio_seconds;
  state.counters["core_share_pct"] = 100 * cpu / audio_seconds;
}
BENCHMARK(BM_CaptionEngineCpuPerAudioSecond)->ArgName("real_shape")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The worker as the program runs it: batches arrive every 0.4 s on the
// channel; the delay is from the send to the caption event it gives.
void BM_BatchToCaptionDelay(benchmark::State& state) {
  auto recognizer = load(state, state.range(0) != 0);
  if (!recognizer) return;
  std::vector<double> delays;
  for (auto _ : state) {
    auto [sender, receiver] = audio::make_channel<Batch>(16);
    auto decoder = open_stream(recognizer);
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> sent;
    std::vector<Clock::time_point> decoded;
    std::thread worker([&, rx = std::move(receiver)]() mutable {
      // Every batch's decode ends in a caption or in none; both are timed.
      struct Timed final : CaptionDecoder {
        CaptionDecoder& inner;
        std::vector<Clock::time_point>& at;
        Timed(CaptionDecoder& i, std::vector<Clock::time_point>& a) : inner(i), at(a) {}
        std::optional<std::string> decode(const Batch& b) override {
          auto json = inner.decode(b);
          at.push_back(Clock::now());
          return json;
        }
      } timed(*decoder, decoded);
      run_captions(rx, timed, [] { return true; }, 1, [](const CaptionPayload& p) { benchmark::DoNotOptimize(p); });
    });
    for (std::size_t i = 0; i < 25; ++i) {  // 10 s of speech
      const Batch batch = voice_batch(i);
      sent.push_back(Clock::now());
      (void)sender.try_send(Batch(batch));
      std::this_thread::sleep_until(sent.back() + std::chrono::milliseconds(400));
    }
    sender.release();
    worker.join();
    for (std::size_t i = 0; i < std::min(sent.size(), decoded.size()); ++i)
      delays.push_back(std::chrono::duration<double, std::milli>(decoded[i] - sent[i]).count());
  }
  std::ranges::sort(delays);
  if (delays.empty()) return;
  state.counters["median_delay_ms"] = delays[delays.size() / 2];
  state.counters["p95_delay_ms"] = delays[delays.size() * 95 / 100];
  state.counters["max_delay_ms"] = delays.back();
  double load1 = 0;
  if (std::ifstream in("/proc/loadavg"); in) in >> load1;
  state.counters["loadavg_1min"] = load1;
}
BENCHMARK(BM_BatchToCaptionDelay)->ArgName("real_shape")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
