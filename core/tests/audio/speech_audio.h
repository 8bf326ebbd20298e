#pragma once
// Real speech for the detector tests: espeak-ng speaks a sentence, sox turns
// it into 16 kHz mono 16-bit samples with silence around it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace zidivar_test {

inline int run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  int status = -1;
  if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(child, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

struct SpeechClip {
  std::vector<std::int16_t> samples;  // 16 kHz mono
  std::size_t speech_start = 0;       // the first sample of the spoken part
  std::size_t speech_end = 0;
};

// `lead` and `tail` seconds of exact silence around the spoken sentence, whose
// own edges are found as the first and last sample louder than 1% of full scale.
inline std::optional<SpeechClip> spoken_clip(const std::string& sentence, double lead, double tail) {
  TempDir dir;
  const auto wav = (dir.path() / "speech.wav").string();
  const auto raw = (dir.path() / "speech.raw").string();
  if (run_tool({"espeak-ng", "-w", wav, sentence}) != 0) return std::nullopt;
  if (run_tool({"sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw}) != 0)
    return std::nullopt;
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> spoken(bytes.size() / 2);
  std::memcpy(spoken.data(), bytes.data(), spoken.size() * 2);

  SpeechClip clip;
  const auto lead_n = static_cast<std::size_t>(lead * 16000);
  clip.samples.assign(lead_n, 0);
  clip.samples.insert(clip.samples.end(), spoken.begin(), spoken.end());
  clip.samples.resize(clip.samples.size() + static_cast<std::size_t>(tail * 16000), 0);
  for (std::size_t i = 0; i < spoken.size(); ++i) {
    if (std::abs(spoken[i]) > 327) {
      if (clip.speech_start == 0) clip.speech_start = lead_n + i;
      clip.speech_end = lead_n + i;
    }
  }
  return clip;
}

// The same clip as a 16-bit mono WAV file at 16 kHz, for playing.
inline void write_wav16(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

}  // namespace zidivar_test
