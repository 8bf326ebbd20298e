// What the program's own readers cost on large files: settings, History and
// statistics of 100,000 keys each, against reading the same bytes with
// nlohmann::json (the "vs_nlohmann" counter is the ratio of the two times),
// and the peak memory that loading a 128 MB History file takes.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_dir.h"
#include "history/loader.h"
#include "app/persisted_state.h"
#include "lib/read_file.h"
#include "app/startup.h"
#include "settings/state.h"
#include "stats/stats.h"
#include "updater/service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Writes large JSON files into temporary folders and loads each through the program's own reader.
// against_nlohmann times the three 100,000-key loads, running the program's reader and then
// nlohmann::json on the same file in every iteration; the memory benchmark loads in a forked child
// that sends its peak back through a pipe. Loads are checked for success where the reader's result
// allows it, so a rejected file does not pass for a fast one.
constexpr std::size_t keys = 100000;

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// reader opens it.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string settings_text() {
  std::string text = R"({"settings_schema": 1, "silence_ms": 1200)";
  for (std::size_t i = 1; i < keys; ++i) text += ",\n  \"future_key_" + std::to_string(i) + "\": " + std::to_string(i);
  return text + "\n}";
}

// One row carrying every key: a row's keys are checked for repeats among themselves.
std::string history_text() {
  std::string text = R"([{"type": "transcription", "text": "hello", "timestamp_ms": 1700000000000)";
  // Starts at 3 because the row already has three keys: 3 + 99,997 makes 100,000.
  for (std::size_t i = 3; i < keys; ++i) text += ", \"future_key_" + std::to_string(i) + "\": " + std::to_string(i);
  return text + "}]";
}

std::string stats_text() {
  std::string text = R"({"total_words": 5, "per_day": {)";
  for (std::size_t i = 0; i < keys; ++i) {
    char date[16];
    // Every i gets a date of its own, counting 31 days to each month and 372 to a year: 0 is
    // 1000-01-01, 31 is 1000-02-01, 372 is 1001-01-01 and 99,999 is 1268-10-25. Some, such as
    // 1000-02-31, are in no calendar. A repeated date would merge two days and fail the count in
    // stats_load.
    std::snprintf(date, sizeof date, "%04zu-%02zu-%02zu", 1000 + i / 372, 1 + i / 31 % 12, 1 + i % 31);
    text += (i ? ", \"" : "\"") + std::string(date) + "\": " + std::to_string(i % 1000 + 1);
  }
  return text + "}}";
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Times `ours` per iteration and, alongside, nlohmann::json reading the same file.
template <class Ours>
void against_nlohmann(benchmark::State& state, const fs::path& file, Ours ours) {
  double our_seconds = 0, their_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    ours();
    const double mine = seconds_since(start);
    // Only the program's own time is reported as the iteration's; the other reader shows up in the
    // counters alone.
    state.SetIterationTime(mine);
    our_seconds += mine;
    start = Clock::now();
    // Reads the file again, so both sides pay for the disk read as well as the parse.
    auto theirs = nlohmann::json::parse(zidivar_lib::read_file(file).value());
    benchmark::DoNotOptimize(theirs);
    // The parsed tree is freed after this clock reading, while whatever ours builds is freed
    // inside its timed call.
    their_seconds += seconds_since(start);
  }
  // Below 1 the program's reader is the faster: 30 ms against 60 ms gives 0.5.
  state.counters["vs_nlohmann"] = our_seconds / their_seconds;
  state.counters["nlohmann_ms"] = their_seconds * 1000 / static_cast<double>(state.iterations());
}

// Needed only because register_startup_state takes a feed.
zidivar_lib::updater::Feed feed() {
  return zidivar_lib::updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                 "updates.example.test", "https://example.test/download", 0)
      .value();
}

void settings_load(benchmark::State& state) {
  zidivar_bench::BenchDir dir("settings-load");
  const fs::path file = dir.path() / "settings.json";
  write_file(file, settings_text());
  against_nlohmann(state, file, [&] {
    // A new registry for each pass, so no load finds values left by the one before; registering
    // the state is part of the time.
    zidivar_lib::StateRegistry registry;
    zidivar_lib::register_startup_state(registry, feed());
    benchmark::DoNotOptimize(zidivar_lib::load_persisted_state(registry, file));
  });
}

void history_load(benchmark::State& state) {
  zidivar_bench::BenchDir dir("history-load");
  const fs::path file = dir.path() / "history.json";
  write_file(file, history_text());
  against_nlohmann(state, file, [&] {
    const auto loaded = zidivar_lib::history::load_history(file);
    if (loaded.kind != zidivar_lib::history::HistoryLoadOutcome::Kind::loaded) state.SkipWithError("did not load");
  });
}

void stats_load(benchmark::State& state) {
  zidivar_bench::BenchDir dir("stats-load");
  // load_stats is given no path, so the file has to lie where the program looks under
  // XDG_DATA_HOME, which is set before the first load.
  const fs::path data = dir.path() / "in.tovu.zidivar";
  fs::create_directories(data);
  write_file(data / "stats.json", stats_text());
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  against_nlohmann(state, data / "stats.json", [&] {
    zidivar_lib::settings::StatsState stats;
    zidivar_lib::stats::load_stats(stats);
    // Every date must have been kept; a reader that dropped even one would fail here.
    if (zidivar_lib::stats::stats_snapshot(stats).per_day.size() != keys) state.SkipWithError("did not load");
  });
}

// Reads a line such as "VmRSS:   1234 kB": strtoull skips the blanks and stops at the unit. Gives
// 0 when no line starts with the field.
std::size_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  return 0;
}

// A History of ordinary rows, about 1 KB of text each, to `bytes` in all.
std::string large_history(std::size_t bytes) {
  std::string text = "[";
  const std::string words(900, 'w');
  // Stops at the first row that reaches the size, so the file ends up slightly larger. Rows are 1
  // ms apart, and four in a row share a session: rows 0 to 3 are run#0, row 4 starts run#1.
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i) text += ",\n";
    text += R"({"type": "transcription", "text": ")" + words + R"(", "timestamp_ms": )" +
            std::to_string(1700000000000 + i) + R"(, "elapsed_ms": 850, "audio": null, "session": "run#)" +
            std::to_string(i / 4) + R"(", "fixes": {"corrections": [{"from": "zidi", "to": "ZidiVar", "count": 1}], "snippets": 0, "tidied": 2}})";
  }
  return text + "]";
}

// Peak memory above what the process held before the load, per byte of the file,
// measured in a child so one run's peak does not hide the next's.
void history_peak_memory(benchmark::State& state) {
  zidivar_bench::BenchDir dir("history-memory");
  const fs::path file = dir.path() / "history.json";
  // The text is a temporary, gone before the fork, so the child does not start with it in memory.
  write_file(file, large_history(128u * 1024 * 1024));
  const double size = static_cast<double>(fs::file_size(file));
  // Argument 0 stands for no bound, since a benchmark argument is a plain integer.
  const auto bound = state.range(0) == 0 ? std::nullopt : std::optional<std::size_t>(state.range(0));
  double ratio = 0;
  for (auto _ : state) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) state.SkipWithError("no pipe");
    const pid_t child = ::fork();
    // The child leaves through _exit, so it runs no destructors and the folder stays for the
    // parent.
    if (child == 0) {
      const std::size_t before = status_kib("VmRSS:");
      const auto loaded = zidivar_lib::history::load_history(file, bound);
      // Both fields are in KiB: 10,000 before and a high-water mark of 310,000 give 307,200,000
      // bytes.
      const double peak = static_cast<double>(status_kib("VmHWM:") - before) * 1024;
      const double out = loaded.kind == zidivar_lib::history::HistoryLoadOutcome::Kind::loaded ? peak : -1;
      (void)!::write(pipe_fds[1], &out, sizeof out);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Stays -1 if the child dies before writing: with the parent's write end closed, the read
    // meets end of file instead of waiting forever.
    double peak = -1;
    (void)!::read(pipe_fds[0], &peak, sizeof peak);
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    if (peak < 0) state.SkipWithError("did not load");
    ratio = peak / size;
  }
  // In millions of bytes, so the 128 MiB file shows as about 134.2.
  state.counters["file_MB"] = size / 1e6;
  state.counters["peak_MB"] = ratio * size / 1e6;
  state.counters["peak_per_file_byte"] = ratio;
}

}  // namespace

// Without manual time the reported figure would also cover nlohmann's pass, which runs inside the
// same loop.
BENCHMARK(settings_load)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(history_load)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(stats_load)->UseManualTime()->Unit(benchmark::kMillisecond);
// 0: no bound (unlimited history); 200: the default ring.
BENCHMARK(history_peak_memory)->Arg(0)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
