// What the transcriber costs over a bare whisper.cpp run: the same WAV is
// decoded by our engine (on the embedded model image) and by whisper.cpp's
// own command-line example (on the file that image was made from), with the
// same threads and the same greedy settings, and the ratio is printed.
//
// The command-line run is timed from its own report (total minus load), so
// process start and model load count on neither side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "transcribe/builtin_model.h"
#include "transcribe/decode.h"
#include "transcribe/engine.h"

extern char** environ;

namespace {

using namespace zidivar_lib::transcribe;

const std::filesystem::path work = std::filesystem::temp_directory_path() / "zidivar-transcribe-bench";

// Runs a program with an argument vector (no shell), its output into files; answers its exit status.
int run(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A 16 kHz mono WAV file: 16-bit samples, or 32-bit floats.
void write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, bool as_float) {
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint16_t width = as_float ? 4 : 2;
  const auto bytes = static_cast<std::uint32_t>(samples.size() * width);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(as_float ? 3 : 1);  // IEEE float or integer PCM
  u16(1);
  u32(16000);
  u32(16000 * width);
  u16(width);
  u16(width * 8);
  out.write("data", 4);
  u32(bytes);
  for (std::int16_t v : samples) {
    const float f = static_cast<float>(v) / 32767.0f;
    out.write(as_float ? reinterpret_cast<const char*>(&f) : reinterpret_cast<const char*>(&v), width);
  }
}

// 16 kHz mono 16-bit samples of a WAV file in that form.
std::vector<std::int16_t> read_wav(const std::filesystem::path& path) {
  const std::string data = read_text(path);
  std::size_t at = 12;
  while (at + 8 <= data.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, data.data() + at + 4, 4);
    if (data.compare(at, 4, "data") == 0) {
      std::vector<std::int16_t> samples(std::min<std::size_t>(size, data.size() - at - 8) / 2);
      std::memcpy(samples.data(), data.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size;
  }
  return {};
}

// Spoken English from espeak-ng, resampled by sox; a voiced synthetic
// signal when either is missing.
std::filesystem::path prepare_audio() {
  std::filesystem::create_directories(work);
  const std::filesystem::path wav = work / "speech-16k.wav";
  const std::filesystem::path raw = work / "speech-22k.wav";
  const std::string text =
      "Please send the quarterly report to the finance team by Friday afternoon, and remind everyone that the "
      "meeting moves to the large room on the second floor.";
  if (run({"espeak-ng", "-w", raw.string(), text}, work / "out.txt", work / "err.txt") == 0 &&
      run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()}, work / "out.txt",
          work / "err.txt") == 0) {
    return wav;
  }
  std::vector<std::int16_t> samples(16000 * 8);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    const double pitch = 120 + 30 * std::sin(2 * M_PI * 0.7 * t);
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * pitch * h * t) / h;
    samples[i] = static_cast<std::int16_t>(4000 * v * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
  }
  write_wav(wav, samples, false);
  return wav;
}

class AllSpeech final : public SpeechDetector {
 public:
  float speech_probability(std::span<const std::int16_t>) override { return 1.0f; }
};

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

// The command-line example reads the audio as the floats our engine hands
// the library (sample / 32767), so both decode exactly the same input: with
// the stand-in's random weights, any difference in input changes how many
// tokens are decoded and the comparison would say nothing.
std::filesystem::path float_wav(const std::vector<std::int16_t>& samples) {
  const std::filesystem::path path = work / "speech-16k-float.wav";
  write_wav(path, samples, true);
  return path;
}

std::optional<double> reported_ms(const std::string& report, std::string_view what) {
  const auto at = report.rfind(std::string(what) + " =");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(report.c_str() + at + what.size() + 2, nullptr);
}

// whisper.cpp's own run of the file, in ms from its report; none when it failed.
std::optional<double> whisper_cli_ms(const std::filesystem::path& wav, int threads) {
  const std::vector<std::string> argv = {WHISPER_CLI, "-m", MODEL_FILE, "-f", wav.string(), "-t",
                                         std::to_string(threads), "-l", "en", "-bs", "1", "-bo", "1", "-ng", "-nfa"};
  if (run(argv, work / "cli-out.txt", work / "cli-err.txt") != 0) return std::nullopt;
  const std::string report = read_text(work / "cli-err.txt");
  const auto total = reported_ms(report, "total time");
  const auto load = reported_ms(report, "load time");
  if (!total || !load) return std::nullopt;
  return *total - *load;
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

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : v[v.size() / 2];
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
