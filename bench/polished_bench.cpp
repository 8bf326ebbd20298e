// What a Polished dictation costs from the end of speech to the text handed to
// delivery, over a bare whisper.cpp run: the whole Polished path (voice gate,
// decode on the embedded model, transforms, the History row, the statistics,
// the transcription event) against whisper.cpp's own command-line example on
// the same audio, model and threads, one after the other in each iteration.
//
// The command-line run is timed from its own report (total minus load), so
// process start and model load count on neither side. Clips of 2, 5 and 15 s
// on 2 and 8 threads; both sides must deliver the same words. The two sides
// take turns at going first, and the figure is the median of the ratios of
// the runs paired in one iteration: a busy spell slows both of a pair alike.
#include <benchmark/benchmark.h>

#include <algorithm>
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
  std::shared_ptr<const transcribe::SpeechModel> model;
  transcribe::DetectorFactory detector;
  std::optional<Clock::time_point> handed_over;
  std::string delivered;
  bool silero = false;
};

void prepare(Pipeline& p) {
  ::setenv("XDG_DATA_HOME", p.home.path().c_str(), 1);
  register_startup_state(p.state, updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                             "updates.example.test", "https://example.test/d", 0)
                                      .value());
  p.app = std::make_unique<zidivar_test::FakeApp>(p.state);
  p.state.manage<AppHandle>(*p.app);
  auto model = transcribe::whisper_loader()->load_image(transcribe::builtin_model_image());
  if (!model) {
    std::fprintf(stderr, "the embedded model does not load: %s\n", model.error().c_str());
    std::exit(1);
  }
  p.model = std::move(*model);
  p.silero = audio::make_silero_detector().has_value();
  if (p.silero) {
    p.detector = zidivar_test::silero_decoder_detector();
  } else {
    p.detector = [] { return std::make_unique<AllSpeech>(); };
  }
}

Pipeline& pipeline() {
  static Pipeline p;
  static const bool ready = (prepare(p), true);
  (void)ready;
  return p;
}

struct Figures {
  int threads = 0;
  int seconds = 0;
  std::vector<double> ours_ms;
  std::vector<double> cli_ms;
  std::vector<double> paired_ratios;
  std::string ours_text;
  std::string cli_text;
  bool same_text = true;
};
std::vector<Figures> figures;

// Both sides decode with the library's usual fallbacks: the stand-in ends its
// text by itself, as a real model does, so neither side repeats a pass.
void polished_against_whisper_cli(benchmark::State& state) {
  Pipeline& p = pipeline();
  const int threads = static_cast<int>(state.range(0));
  const int seconds = static_cast<int>(state.range(1));
  const std::vector<std::int16_t> samples = speech_clip(seconds);
  if (samples.empty()) {
    state.SkipWithError("espeak-ng and sox are needed for the spoken clips");
    return;
  }
  const std::filesystem::path cli_wav = float_wav(samples, "clip-" + std::to_string(seconds) + "s-float.wav");
  const transcribe::LoadedModel model{
      .origin = {},
      .engine = std::make_shared<transcribe::WhisperEngine>(std::make_shared<ThreadsModel>(p.model, threads), false,
                                                            p.detector)};
  worker::DeliverySeam delivery;
  delivery.inject_for_session = [&p](platform::App&, std::uint64_t, const std::string& text, worker::BreakCount,
                                     worker::BreakCount) {
    p.handed_over = Clock::now();
    p.delivered = text;
    return worker::InjectResult::typed();
  };
  Figures& f = figures.emplace_back(Figures{.threads = threads, .seconds = seconds});
  static std::uint64_t session = 0;
  const auto ours = [&]() -> std::optional<double> {
    ++session;
    verdict::begin_session(p.state.state<verdict::DeliveryVerdict>(), session);
    p.handed_over.reset();
    const auto start = Clock::now();
    worker::run_transcription(
        {.app = p.app.get(), .samples = samples, .model = model, .session = session, .delivery = delivery});
    if (!p.handed_over) return std::nullopt;
    return std::chrono::duration<double, std::milli>(*p.handed_over - start).count();
  };
  for (auto _ : state) {
    const bool cli_first = f.ours_ms.size() % 2 == 1;
    std::optional<double> cli = cli_first ? whisper_cli_ms(cli_wav, threads) : std::nullopt;
    const std::optional<double> took = ours();
    if (!cli_first) cli = whisper_cli_ms(cli_wav, threads);
    if (!took) {
      state.SkipWithError("the dictation never reached delivery (the stand-in's text was suppressed?)");
      return;
    }
    if (!cli) {
      state.SkipWithError("whisper-cli failed or printed no timings");
      return;
    }
    f.ours_ms.push_back(*took);
    f.cli_ms.push_back(*cli);
    f.paired_ratios.push_back(*took / *cli);
    f.ours_text = plain_words(p.delivered, false);
    f.cli_text = plain_words(read_text(work / "cli-out.txt"), true);
    if (f.ours_text != f.cli_text) f.same_text = false;
    state.SetIterationTime(*took / 1000);
    p.app->run_posted();
  }
  state.counters["audio_s"] = seconds;
  state.counters["threads"] = threads;
}

// Odd, so the median is one pair's; each side goes first in about half of them.
constexpr int iterations = 7;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("polished/speech_end_to_delivery_against_whisper-cli", polished_against_whisper_cli)
      ->ArgsProduct({{2, 8}, {2, 5, 15}})
      ->ArgNames({"threads", "audio_s"})
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  int failed = 0;
  for (const Figures& f : figures) {
    if (f.ours_ms.empty()) continue;
    const auto [low, high] = std::ranges::minmax(f.paired_ratios);
    std::printf("polished: %2d s clip, %d threads: speech end to delivery %.0f ms, whisper-cli %.0f ms (medians of "
                "%zu, alternating): ratio %.3f, paired %.3f [%.3f-%.3f] (goal: <= 1.03); %zu words\n",
                f.seconds, f.threads, median(f.ours_ms), median(f.cli_ms), f.ours_ms.size(),
                median(f.ours_ms) / median(f.cli_ms), median(f.paired_ratios), low, high,
                f.cli_text.empty() ? 0 : static_cast<std::size_t>(std::ranges::count(f.cli_text, ' ') + 1));
    if (!f.same_text) {
      ++failed;
      std::printf("polished: the two sides decoded different text, so the ratio compares different work:\n"
                  "  ours:        %s\n  whisper-cli: %s\n",
                  f.ours_text.c_str(), f.cli_text.c_str());
    }
  }
  double load[3] = {};
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(file);
  }
  std::printf("polished: load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("polished: the voice gate ran %s\n",
              pipeline().silero ? "the Silero network" : "no network (every frame counted as speech)");
  if (!transcribe::builtin_model_is_real())
    std::printf("polished: the embedded model is the stand-in, which decodes a fixed text at about three words a "
                "second of sound\n");
  return failed == 0 ? 0 : 1;
}
