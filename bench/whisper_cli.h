#pragma once
// What the benchmarks that race whisper.cpp's own command-line example share:
// the spoken audio, WAV files in both sample forms, running a program without
// a shell, and reading the example's own timing report.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "transcribe/decode.h"
#include "transcribe/engine.h"

extern char** environ;

namespace zidivar_bench {

using namespace zidivar_lib::transcribe;

inline const std::filesystem::path work = std::filesystem::temp_directory_path() / "zidivar-transcribe-bench";

// Runs a program with an argument vector (no shell), its output into files; answers its exit status.
inline int run(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err) {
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

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A 16 kHz mono WAV file: 16-bit samples, or 32-bit floats.
inline void write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, bool as_float) {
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
inline std::vector<std::int16_t> read_wav(const std::filesystem::path& path) {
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
inline std::filesystem::path prepare_audio() {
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

// The command-line example reads the audio as the floats our engine hands
// the library (sample / 32767), so both decode exactly the same input: with
// the stand-in's random weights, any difference in input changes how many
// tokens are decoded and the comparison would say nothing.
inline std::filesystem::path float_wav(const std::vector<std::int16_t>& samples,
                                       std::string_view name = "speech-16k-float.wav") {
  const std::filesystem::path path = work / name;
  write_wav(path, samples, true);
  return path;
}

inline std::optional<double> reported_ms(const std::string& report, std::string_view what) {
  const auto at = report.rfind(std::string(what) + " =");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(report.c_str() + at + what.size() + 2, nullptr);
}

// whisper.cpp's own run of the file, in ms from its report; none when it failed.
// `extra`: further options of the example, such as "-nf".
inline std::optional<double> whisper_cli_ms(const std::filesystem::path& wav, int threads,
                                            const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {WHISPER_CLI, "-m", MODEL_FILE, "-f", wav.string(), "-t",
                                   std::to_string(threads), "-l", "en", "-bs", "1", "-bo", "1", "-ng", "-nfa"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (run(argv, work / "cli-out.txt", work / "cli-err.txt") != 0) return std::nullopt;
  const std::string report = read_text(work / "cli-err.txt");
  const auto total = reported_ms(report, "total time");
  const auto load = reported_ms(report, "load time");
  if (!total || !load) return std::nullopt;
  return *total - *load;
}

// Spoken English of `seconds` exactly: the opening of a longer espeak-ng
// reading, so every length starts with the same words.
inline std::vector<std::int16_t> speech_clip(int seconds) {
  std::filesystem::create_directories(work);
  const std::filesystem::path wav = work / "long-16k.wav";
  const std::filesystem::path raw = work / "long-22k.wav";
  if (!std::filesystem::exists(wav)) {
    const std::string text =
        "Please send the quarterly report to the finance team by Friday afternoon, and remind everyone that the "
        "meeting moves to the large room on the second floor. Then call the warehouse, ask whether the new shelves "
        "arrived on Tuesday, and tell them the delivery van needs a service before the holidays begin next month.";
    if (run({"espeak-ng", "-w", raw.string(), text}, work / "out.txt", work / "err.txt") != 0 ||
        run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string()}, work / "out.txt",
            work / "err.txt") != 0) {
      return {};
    }
  }
  std::vector<std::int16_t> samples = read_wav(wav);
  samples.resize(static_cast<std::size_t>(seconds) * 16000);
  return samples;
}

// The words of a text, lowercase letters and digits only, single-spaced: the
// command-line example prints each segment after its times, and our side's
// text has been through the transforms (capitals, punctuation).
inline std::string plain_words(std::string_view text, bool cli_report) {
  std::string out;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (cli_report) {
      const auto close = line.find("]  ");
      if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
      line = line.substr(close + 3);
    }
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      std::string kept;
      for (char c : w)
        if (std::isalnum(static_cast<unsigned char>(c))) kept += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!kept.empty()) out += (out.empty() ? "" : " ") + kept;
    }
  }
  return out;
}

// A loaded model whose decodes run on a set number of threads, as the
// command-line example's "-t" sets them; the library's work is unchanged.
class ThreadsState final : public WhisperState {
 public:
  ThreadsState(std::unique_ptr<WhisperState> real, int threads) : real_(std::move(real)), threads_(threads) {}
  int pcm_to_mel(std::span<const float> s, int) override { return real_->pcm_to_mel(s, threads_); }
  int lang_auto_detect(int, std::span<float> p) override { return real_->lang_auto_detect(threads_, p); }
  int full(const whisper_full_params& params, std::span<const float> samples) override {
    whisper_full_params set = params;
    set.n_threads = threads_;
    return real_->full(set, samples);
  }
  int n_segments() override { return real_->n_segments(); }
  const char* segment_text(int i) override { return real_->segment_text(i); }
  std::int64_t segment_t0(int i) override { return real_->segment_t0(i); }
  std::int64_t segment_t1(int i) override { return real_->segment_t1(i); }
  float segment_no_speech_prob(int i) override { return real_->segment_no_speech_prob(i); }
  int n_tokens(int i) override { return real_->n_tokens(i); }
  whisper_token_data token_data(int i, int j) override { return real_->token_data(i, j); }
  const char* token_text(int i, int j) override { return real_->token_text(i, j); }
  int full_lang_id() override { return real_->full_lang_id(); }

 private:
  std::unique_ptr<WhisperState> real_;
  int threads_;
};

class ThreadsApi final : public WhisperApi {
 public:
  ThreadsApi(std::unique_ptr<WhisperApi> real, int threads) : real_(std::move(real)), threads_(threads) {}
  std::unique_ptr<WhisperState> init_state() override {
    auto state = real_->init_state();
    return state ? std::make_unique<ThreadsState>(std::move(state), threads_) : nullptr;
  }
  int n_text_ctx() override { return real_->n_text_ctx(); }
  int tokenize(const char* t, whisper_token* out, int n) override { return real_->tokenize(t, out, n); }
  const char* token_to_str(whisper_token t) override { return real_->token_to_str(t); }
  whisper_token token_eot() override { return real_->token_eot(); }
  int lang_max_id() override { return real_->lang_max_id(); }
  const char* lang_str(int id) override { return real_->lang_str(id); }
  whisper_full_params full_default_params() override { return real_->full_default_params(); }

 private:
  std::unique_ptr<WhisperApi> real_;
  int threads_;
};

class ThreadsModel final : public SpeechModel {
 public:
  ThreadsModel(std::shared_ptr<const SpeechModel> real, int threads) : real_(std::move(real)), threads_(threads) {}
  bool is_multilingual() const override { return real_->is_multilingual(); }
  std::unique_ptr<WhisperApi> api() const override { return std::make_unique<ThreadsApi>(real_->api(), threads_); }

 private:
  std::shared_ptr<const SpeechModel> real_;
  int threads_;
};

inline double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : v[v.size() / 2];
}


}  // namespace zidivar_bench
