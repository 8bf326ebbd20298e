// Model download throughput over loopback HTTPS: the program's download (size
// checks, SHA-256 computed on each block as it streams, written, flushed to
// disk, published by a hard link) against the curl program fetching the same
// file from the same server, and curl followed by a flush of what it wrote.
// The three take turns within each round, in a rotating order, and every run
// starts with nothing of the previous one left to write back; the summary
// gives the medians and throughput ratios with the load average around them.
// Nothing leaves the machine: both clients are sent to 127.0.0.1 while they
// ask for an allowed host, and trust only the benchmark's own authority.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "models/download.h"
#include "support/https_server.h"
#include "support/sha256.h"

extern char** environ;

namespace {

using zidivar_test::sha256_hex;

namespace fs = std::filesystem;
using zidivar_lib::models::DownloadClient;
using zidivar_lib::models::ModelCatalogEntry;

constexpr std::size_t file_size = 256u * 1024 * 1024;


struct Fixture {
  zidivar_test::HttpsServer server{{"huggingface.co"}};
  std::string pin;
  Fixture() {
    std::string body(file_size, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < body.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&body[i], &x, std::min<std::size_t>(8, body.size() - i));
    }
    pin = sha256_hex(body);
    server.answer("/m/bench-model.bin", {200, std::move(body), {}});
  }
  static Fixture& get() {
    static Fixture f;
    return f;
  }
};

struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;     // client and server together: this process, and curl's when curl runs
  double thread_ms = 0;  // ours: the thread that called the download
};

// Runs a program and answers its exit status, with the CPU time it used.
int run(const std::vector<std::string>& args, double* cpu_ms = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (cpu_ms != nullptr) {
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    *cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double cpu_ms_of(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

enum Side { ours, curl, curl_then_sync, sides };
constexpr std::array<const char*, sides> side_names{"ours", "curl", "curl then sync"};

std::optional<Run> program_download(Fixture& f, const fs::path& folder) {
  const DownloadClient client{f.server.ca_file(), f.server.port()};
  ModelCatalogEntry entry;
  entry.id = "bench-model.bin";
  entry.size_bytes = file_size;
  entry.exact_size_bytes = file_size;
  entry.url = "https://huggingface.co/m/bench-model.bin";
  entry.sha256 = f.pin;
  const zidivar_lib::models::ProgressSink sink{{}, [] { return false; }};
  const double thread = cpu_ms_of(CLOCK_THREAD_CPUTIME_ID);
  const double process = cpu_ms_of(CLOCK_PROCESS_CPUTIME_ID);
  const auto start = Clock::now();
  const auto done =
      zidivar_lib::models::fetch_model_file(sink, entry, folder, zidivar_lib::models::deadline_for(entry), client);
  const Run r{ms_since(start), cpu_ms_of(CLOCK_PROCESS_CPUTIME_ID) - process,
              cpu_ms_of(CLOCK_THREAD_CPUTIME_ID) - thread};
  if (!done) {
    std::fprintf(stderr, "model download failed: %s\n", done.error().display().c_str());
    return std::nullopt;
  }
  return r;
}

std::optional<Run> curl_download(Fixture& f, const fs::path& folder, bool flushed) {
  const std::string out = (folder / "bench-model.bin").string();
  Run r;
  const double process = cpu_ms_of(CLOCK_PROCESS_CPUTIME_ID);
  const auto start = Clock::now();
  if (run({"curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--cacert", f.server.ca_file(),
           "--connect-to", "::127.0.0.1:" + std::to_string(f.server.port()), "-o", out,
           "https://huggingface.co/m/bench-model.bin"},
          &r.cpu_ms) != 0)
    return std::nullopt;
  if (flushed && run({"sync", out}) != 0) return std::nullopt;
  r.wall_ms = ms_since(start);
  r.cpu_ms += cpu_ms_of(CLOCK_PROCESS_CPUTIME_ID) - process;
  return r;
}

std::array<std::vector<Run>, sides> runs;
std::array<double, 3> load_before{};
bool failed = false;

void model_download_against_curl(benchmark::State& state) {
  Fixture& f = Fixture::get();
  if (!f.server.ok()) {
    failed = true;
    return state.SkipWithError("the loopback server did not start");
  }
  zidivar_bench::BenchDir dir("model-download");
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < sides; ++k) {
      const Side side = static_cast<Side>((round + k) % sides);
      const auto r = side == ours ? program_download(f, dir.path()) : curl_download(f, dir.path(), side == curl_then_sync);
      if (!r) {
        failed = true;
        return state.SkipWithError(side == ours ? "the program's download failed" : "curl or sync failed");
      }
      runs[side].push_back(*r);
      fs::remove(dir.path() / "bench-model.bin");
      // The next run starts with no write-back of this one still going.
      ::sync();
      if (side == ours) state.SetIterationTime(r->wall_ms / 1000);
    }
    ++round;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

double median_of(const std::vector<Run>& v, double Run::*field) {
  std::vector<double> x;
  for (const Run& r : v) x.push_back(r.*field);
  std::ranges::sort(x);
  return x.empty() ? 0 : x.size() % 2 ? x[x.size() / 2] : (x[x.size() / 2 - 1] + x[x.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ::getloadavg(load_before.data(), 3);
  benchmark::RegisterBenchmark("model_download/ours_curl_curl_then_sync_alternating", model_download_against_curl)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(9);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::array<double, 3> load_after{};
  ::getloadavg(load_after.data(), 3);
  if (runs[ours].empty()) return failed ? 1 : 0;  // failed, or left out by a filter
  const double mib = static_cast<double>(file_size) / (1024 * 1024);
  std::printf("model download: %.0f MiB over loopback HTTPS, %zu alternating rounds, medians:\n", mib, runs[ours].size());
  for (int side = 0; side < sides; ++side) {
    const double wall = median_of(runs[side], &Run::wall_ms);
    std::printf("  %-15s %6.0f ms  %6.0f MB/s  cpu %4.0f ms", side_names[side], wall,
                static_cast<double>(file_size) / 1e3 / wall, median_of(runs[side], &Run::cpu_ms));
    if (side == ours) std::printf(", of which the calling thread %.0f ms", median_of(runs[side], &Run::thread_ms));
    std::printf("\n");
  }
  std::printf("  (cpu: every thread of client and server together, the server being the same for all three)\n");
  const double ours_ms = median_of(runs[ours], &Run::wall_ms);
  std::printf("model download: throughput ratio %.2f against curl (goal: >= 0.9), %.2f against curl then sync\n",
              median_of(runs[curl], &Run::wall_ms) / ours_ms, median_of(runs[curl_then_sync], &Run::wall_ms) / ours_ms);
  std::printf("model download: load average %.2f before, %.2f after (1 min), %ld processors\n", load_before[0],
              load_after[0], ::sysconf(_SC_NPROCESSORS_ONLN));
  return failed ? 1 : 0;
}
