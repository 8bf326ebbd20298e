// What a Polished dictation costs from the end of speech to the text handed to
// delivery, over a bare whisper.cpp run: the whole Polished path (voice gate,
// decode on the embedded model, transforms, the History row, the statistics,
// the transcription event) against whisper.cpp's own command-line example on
// the same audio, model and threads, one after the other in each iteration.
//
// The command-line run is timed from its own report (total minus load), so
// process start and model load count on neither side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "audio/vad.h"
#include "lib/app_handle.h"
#include "app/startup.h"
#include "platform/fake_app.h"
#include "settings/state.h"
#include "support/temp_dir.h"
#include "transcribe/builtin_model.h"
#include "transcribe/decoder_detector.h"
#include "transcribe/engine.h"
#include "transcribe/single_pass_model.h"
#include "updater/service.h"
#include "verdict/verdict.h"
#include "whisper_cli.h"
#include "worker/polished.h"

namespace {

using namespace zidivar_lib;
using namespace zidivar_bench;
using Clock = std::chrono::steady_clock;


struct Pipeline {
  zidivar_test::TempDir home;
  StateRegistry state;
  std::unique_ptr<zidivar_test::FakeApp> app;
  transcribe::LoadedModel model;
  std::vector<std::int16_t> samples;
  std::filesystem::path cli_wav;
  int threads = transcribe::decode_threads(std::thread::hardware_concurrency());
  std::optional<Clock::time_point> handed_over;
  bool silero = false;
};

void prepare(Pipeline& p) {
  ::setenv("XDG_DATA_HOME", p.home.path().c_str(), 1);
  register_startup_state(p.state, updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                             "updates.example.test", "https://example.test/d", 0)
                                      .value());
  p.app = std::make_unique<zidivar_test::FakeApp>(p.state);
  p.state.manage<AppHandle>(*p.app);
  p.samples = read_wav(prepare_audio());
  p.cli_wav = float_wav(p.samples);
  auto model = transcribe::whisper_loader()->load_image(transcribe::builtin_model_image());
  if (!model) {
    std::fprintf(stderr, "the embedded model does not load: %s\n", model.error().c_str());
    std::exit(1);
  }
  p.silero = audio::make_silero_detector().has_value();
  transcribe::DetectorFactory detector;
  if (p.silero) {
    detector = zidivar_test::silero_decoder_detector();
  } else {
    detector = [] { return std::make_unique<AllSpeech>(); };
  }
  // One greedy pass on both sides (no temperature fallback, "-nf" for the
  // example): the stand-in's noise would otherwise repeat at every fallback.
  p.model = {.origin = {},
             .engine = std::make_shared<transcribe::WhisperEngine>(
                 std::make_shared<zidivar_test::SinglePassModel>(std::move(*model), 0), false, detector)};
}

Pipeline& pipeline() {
  static Pipeline p;
  static const bool ready = (prepare(p), true);
  (void)ready;
  return p;
}

std::vector<double> ours_ms;
std::vector<double> cli_ms;

void polished_against_whisper_cli(benchmark::State& state) {
  Pipeline& p = pipeline();
  worker::DeliverySeam delivery;
  delivery.inject_for_session = [&p](platform::App&, std::uint64_t, const std::string&, worker::BreakCount,
                                     worker::BreakCount) {
    p.handed_over = Clock::now();
    return worker::InjectResult::typed();
  };
  std::uint64_t session = 0;
  for (auto _ : state) {
    ++session;
    verdict::begin_session(p.state.state<verdict::DeliveryVerdict>(), session);
    p.handed_over.reset();
    const auto start = Clock::now();
    worker::run_transcription(
        {.app = p.app.get(), .samples = p.samples, .model = p.model, .session = session, .delivery = delivery});
    if (!p.handed_over) {
      state.SkipWithError("the dictation never reached delivery (the stand-in's text was suppressed?)");
      return;
    }
    const std::chrono::duration<double, std::milli> took = *p.handed_over - start;
    const std::optional<double> cli = whisper_cli_ms(p.cli_wav, p.threads, {"-nf"});
    if (!cli) {
      state.SkipWithError("whisper-cli failed or printed no timings");
      return;
    }
    ours_ms.push_back(took.count());
    cli_ms.push_back(*cli);
    state.SetIterationTime(took.count() / 1000);
    p.app->run_posted();
  }
  state.counters["audio_s"] = static_cast<double>(p.samples.size()) / 16000;
  state.counters["threads"] = p.threads;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("polished/speech_end_to_delivery_against_whisper-cli", polished_against_whisper_cli)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!ours_ms.empty()) {
    std::printf("polished: speech end to delivery %.0f ms, whisper-cli %.0f ms (medians) on %d threads: ratio %.3f\n",
                median(ours_ms), median(cli_ms), pipeline().threads, median(ours_ms) / median(cli_ms));
    std::printf("polished: the voice gate ran %s\n",
                pipeline().silero ? "the Silero network" : "no network (every frame counted as speech)");
    if (!transcribe::builtin_model_is_real())
      std::printf("polished: the embedded model is the stand-in: run `make model` for speech\n");
  }
  return 0;
}
