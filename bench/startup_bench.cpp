// How soon the program can take a dictation, and what it then holds: from
// launch to "model ready" against whisper.cpp's own command-line example from
// its start to its weights loaded (the same model file), and the program's
// resident memory at idle after ready against that file's size.
//
// Both run on a private Xvfb with a session bus of their own; each iteration
// starts one of each, one after the other, so a busy machine slows them alike.
// The command-line run has loaded its weights when it starts its decoding
// state; it is stopped there.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/x_session.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using zidivar_test::Process;

constexpr int iterations = 5;
constexpr auto idle_settle = std::chrono::seconds(5);

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Milliseconds from `start` until `file` holds `marker`; none past the deadline.
std::optional<double> wait_for_line(const std::filesystem::path& file, std::string_view marker, Clock::time_point start) {
  const Clock::time_point deadline = start + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    if (read_text(file).find(marker) != std::string::npos) {
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

std::optional<double> status_mb(pid_t pid, std::string_view field) {
  const std::string status = read_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(std::string(field) + ":");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(status.c_str() + at + field.size() + 1, nullptr) / 1024.0;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Bench {
  zidivar_test::XSession x{/*window_manager=*/true};
  Process bus;
  std::string bus_address;

  Bench() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    bus = Process({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(fds[1])},
                  zidivar_test::environment_with({}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') bus_address.push_back(c);
    ::close(fds[0]);
  }

  struct Launch {
    double ready_ms = 0;
    double load_step_ms = 0;  // the load thread's own figure: what came before it is process start
    double rss_mb = 0;
    double anon_mb = 0;
  };

  // The program on a profile past the welcome tour, its log to a file.
  std::optional<Launch> program() {
    zidivar_test::TempDir home;
    const std::filesystem::path runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::filesystem::path data = home.path() / "data" / "in.tovu.zidivar";
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0700);
    std::ofstream(data / "settings.json") << R"({"settings_schema": 1, "onboarding_seen": true})";
    const std::filesystem::path log = home.path() / "stderr.txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const Clock::time_point start = Clock::now();
    Process child({ZIDIVAR_EXECUTABLE},
                  zidivar_test::environment_with({{"DISPLAY", x.display()},
                                                  {"HOME", home.path().string()},
                                                  {"XDG_RUNTIME_DIR", runtime.string()},
                                                  {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                  {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                                  {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                  {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                                                  {"https_proxy", "http://127.0.0.1:9"},
                                                  {"NO_AT_BRIDGE", "1"}}),
                  &files);
    posix_spawn_file_actions_destroy(&files);
    const std::optional<double> ready = wait_for_line(log, "transcribe: model ready", start);
    if (!ready) return std::nullopt;
    std::this_thread::sleep_for(idle_settle);
    const std::string text = read_text(log);
    const auto step = text.find("model ready in ");
    Launch out{.ready_ms = *ready,
               .load_step_ms = step == std::string::npos ? 0 : std::strtod(text.c_str() + step + 15, nullptr) * 1000,
               .rss_mb = status_mb(child.pid(), "VmRSS").value_or(0),
               .anon_mb = status_mb(child.pid(), "RssAnon").value_or(0)};
    child.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return out;
  }

  // whisper.cpp's example, from its start to the moment its weights are in.
  std::optional<double> whisper_cli() {
    zidivar_test::TempDir dir;
    const std::filesystem::path log = dir.path() / "stderr.txt";
    // The example checks its input before it loads; it never gets to decode this.
    const std::filesystem::path wav = dir.path() / "silence.wav";
    {
      std::ofstream out(wav, std::ios::binary);
      const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
      const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
      constexpr std::uint32_t bytes = 16000;  // half a second of 16-bit samples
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
      const std::vector<char> zeros(bytes, 0);
      out.write(zeros.data(), bytes);
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const Clock::time_point start = Clock::now();
    Process child({WHISPER_CLI, "-m", MODEL_FILE, "-f", wav.string(), "-ng", "-nfa"},
                  zidivar_test::environment_with({}), &files);
    posix_spawn_file_actions_destroy(&files);
    const std::optional<double> loaded = wait_for_line(log, "whisper_init_state", start);
    child.stop();
    return loaded;
  }
};

}  // namespace

int main() {
  Bench bench;
  if (!bench.x.ok() || bench.bus_address.empty()) {
    std::fprintf(stderr, "startup: no private Xvfb or session bus\n");
    return 1;
  }
  std::vector<double> ready_ms;
  std::vector<double> step_ms;
  std::vector<double> cli_ms;
  std::vector<double> rss_mb;
  std::vector<double> anon_mb;
  for (int i = 0; i < iterations; ++i) {
    // The order turns, so neither side always meets the warmer caches.
    std::optional<Bench::Launch> ours;
    std::optional<double> cli;
    if (i % 2 == 0) {
      ours = bench.program();
      cli = bench.whisper_cli();
    } else {
      cli = bench.whisper_cli();
      ours = bench.program();
    }
    if (!ours || !cli) {
      std::fprintf(stderr, "startup: %s did not get its model loaded within 120 s\n", ours ? "whisper-cli" : "the program");
      return 1;
    }
    std::printf("startup: run %d: launch to model ready %.0f ms (the load step %.0f ms), whisper-cli start to weights "
                "loaded %.0f ms, resident %.0f MB (%.0f MB anonymous)\n",
                i + 1, ours->ready_ms, ours->load_step_ms, *cli, ours->rss_mb, ours->anon_mb);
    ready_ms.push_back(ours->ready_ms);
    step_ms.push_back(ours->load_step_ms);
    cli_ms.push_back(*cli);
    rss_mb.push_back(ours->rss_mb);
    anon_mb.push_back(ours->anon_mb);
  }
  const double model_mb = static_cast<double>(std::filesystem::file_size(MODEL_FILE)) / (1024.0 * 1024.0);
  std::printf("startup: launch to model ready %.0f ms against whisper-cli's %.0f ms (medians of %d): ratio %.2f "
              "(goal: <= 1.2)\n",
              median(ready_ms), median(cli_ms), iterations, median(ready_ms) / median(cli_ms));
  std::printf("startup: of that, the load step took %.0f ms (it logs to 10 ms) and %.0f ms came before it: process "
              "start, the dynamic loader and start-up up to the load thread\n",
              median(step_ms), median(ready_ms) - median(step_ms));
  std::printf("startup: resident at idle after ready %.0f MB (%.0f MB anonymous), the model file %.0f MB: model + %.0f MB "
              "(goal: model + 120 MB at most)\n",
              median(rss_mb), median(anon_mb), model_mb, median(rss_mb) - model_mb);
  double load[3] = {};
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  std::printf("startup: load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
