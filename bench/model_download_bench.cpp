// Model download throughput over loopback HTTPS: the program's download (size
// checks, SHA-256 computed on each block as it streams, written, flushed to
// disk, published by a hard link) against the curl program fetching the same
// file from the same server, and curl followed by a flush of what it wrote.
// Nothing leaves the machine: both clients are sent to 127.0.0.1 while they
// ask for an allowed host, and trust only the benchmark's own authority.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "models/download.h"
#include "support/https_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zidivar_lib::models::DownloadClient;
using zidivar_lib::models::ModelCatalogEntry;

constexpr std::size_t file_size = 256u * 1024 * 1024;

std::string sha256_hex(std::string_view data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  char two[3];
  for (unsigned char b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

struct Fixture {
  zidivar_test::HttpsServer server{{"huggingface.co"}};
  std::string body;
  std::string pin;
  Fixture() {
    body.resize(file_size);
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < body.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(&body[i], &x, std::min<std::size_t>(8, body.size() - i));
    }
    pin = sha256_hex(body);
    server.answer("/m/bench-model.bin", {200, body, {}});
  }
  static Fixture& get() {
    static Fixture f;
    return f;
  }
};

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void program_download(benchmark::State& state) {
  Fixture& f = Fixture::get();
  if (!f.server.ok()) return state.SkipWithError("the loopback server did not start");
  zidivar_bench::BenchDir dir("model-download");
  const DownloadClient client{f.server.ca_file(), f.server.port()};
  ModelCatalogEntry entry;
  entry.id = "bench-model.bin";
  entry.size_bytes = file_size;
  entry.exact_size_bytes = file_size;
  entry.url = "https://huggingface.co/m/bench-model.bin";
  entry.sha256 = f.pin;
  const zidivar_lib::models::ProgressSink sink{{}, [] { return false; }};
  for (auto _ : state) {
    const auto done = zidivar_lib::models::fetch_model_file(sink, entry, dir.path(),
                                                            zidivar_lib::models::deadline_for(entry), client);
    if (!done) state.SkipWithError(done.error().display().c_str());
    state.PauseTiming();
    fs::remove(dir.path() / entry.id);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

void curl_download(benchmark::State& state, bool flushed) {
  Fixture& f = Fixture::get();
  if (!f.server.ok()) return state.SkipWithError("the loopback server did not start");
  zidivar_bench::BenchDir dir("curl-download");
  const std::string out = (dir.path() / "bench-model.bin").string();
  for (auto _ : state) {
    const int rc = run({"curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--cacert", f.server.ca_file(),
                        "--connect-to", "::127.0.0.1:" + std::to_string(f.server.port()), "-o", out,
                        "https://huggingface.co/m/bench-model.bin"});
    if (rc != 0) state.SkipWithError("curl failed");
    if (flushed && run({"sync", out}) != 0) state.SkipWithError("sync failed");
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

BENCHMARK(program_download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK_CAPTURE(curl_download, curl, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK_CAPTURE(curl_download, curl_then_sync, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
