// What the transcriber costs over a bare whisper.cpp run: the same WAV is
// decoded by our engine (on the embedded model image) and by whisper.cpp's
// own command-line example (on the file that image was made from), with the
// same threads and the same greedy settings, and the ratio is printed.
//
// The command-line run is timed from its own report (total minus load), so
// process start and model load count on neither side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "transcribe/builtin_model.h"
#include "transcribe/decode.h"
#include "transcribe/engine.h"
#include "whisper_cli.h"

namespace {

using namespace zidivar_lib::transcribe;
using namespace zidivar_bench;

struct Setup {
  std::filesystem::path wav;
  std::vector<std::int16_t> samples;
  std::shared_ptr<const SpeechModel> model;
  int threads = decode_threads(std::thread::hardware_concurrency());
};

Setup& setup() {
  static Setup s = [] {
    Setup s;
    s.wav = prepare_audio();
    s.samples = read_wav(s.wav);
    auto model = whisper_loader()->load_image(builtin_model_image());
    if (!model) {
      std::fprintf(stderr, "the embedded model does not load: %s\n", model.error().c_str());
      std::exit(1);
    }
    s.model = std::move(*model);
    return s;
  }();
  return s;
}

// The words of a text, single-spaced: the command-line example prints each
// segment on a line of its own after its times.
std::string words_of(std::string_view text, bool cli_report) {
  std::string out;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (cli_report) {
      const auto close = line.find("]  ");
      if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
      line = line.substr(close + 3);
    }
    std::istringstream words(line);
    for (std::string w; words >> w;) out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

std::vector<double> ours_ms;
std::vector<double> cli_ms;
bool loop_guard_retries = false;
std::optional<bool> same_text;

// Each iteration decodes once on each side, one after the other, so a busy
// machine slows both alike. Our side is the whole-recording path: no live-chunk
// context, no priming, no word timings.
void ours_against_whisper_cli(benchmark::State& state) {
  Setup& s = setup();
  const std::filesystem::path cli_wav = float_wav(s.samples);
  // The speech detector is not measured: every frame counts as speech, as the command-line run decodes all of it.
  const DetectorFactory detector = [] { return std::make_unique<AllSpeech>(); };
  const WhisperEngine engine(s.model, false, detector);
  DecodeRequest request{.samples = s.samples, .plan = {"en", std::nullopt, LanguageSource::english_only}};
  request.word_timings_off = true;
  {
    // Whether the guard decodes twice on this audio: then our run does twice the library's work.
    const auto api = s.model->api();
    auto single = transcribe(DecodeModel{*api, detector, false}, request, false);
    loop_guard_retries = single && detect_repeated_phrase(single->text);
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = engine.transcribe(request);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    const std::optional<double> cli = whisper_cli_ms(cli_wav, s.threads);
    if (!cli) {
      state.SkipWithError("whisper-cli failed or printed no timings");
      return;
    }
    ours_ms.push_back(took.count());
    cli_ms.push_back(*cli);
    same_text = words_of(result->text, false) == words_of(read_text(work / "cli-out.txt"), true);
    state.SetIterationTime(took.count() / 1000);
  }
  state.counters["audio_s"] = static_cast<double>(s.samples.size()) / 16000;
  state.counters["threads"] = s.threads;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("transcribe/ours_against_whisper-cli", ours_against_whisper_cli)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!ours_ms.empty()) {
    std::printf("transcribe: ours %.0f ms, whisper-cli %.0f ms (medians) on %d threads: ratio %.3f (goal: within a "
                "few %%)\n",
                median(ours_ms), median(cli_ms), setup().threads, median(ours_ms) / median(cli_ms));
    if (same_text) {
      std::printf("transcribe: %s\n", *same_text ? "both decoded the same text"
                                                 : "the two texts differ, so the work differs too: the ratio is rough");
    }
    if (loop_guard_retries) {
      std::printf("transcribe: the first decode repeats a phrase, so the loop guard decoded twice%s\n",
                  builtin_model_is_real() ? "" : " (the embedded model is the stand-in: run `make model` for speech)");
    }
  }
  return 0;
}
