// What a crash-safe save costs: the ordinary write (data flushed before the
// rename, folder after it), the durable one (full flush), and a bare write and
// rename with no flush at all, to show what the flushing adds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_dir.h"
#include "lib/atomic_write.h"

namespace {

using Write = std::expected<void, zidivar_lib::IoError> (*)(const std::filesystem::path&, std::string_view);

void crash_safe_write(benchmark::State& state, Write write) {
  zidivar_bench::BenchDir dir("atomic-write");
  const std::string contents(static_cast<std::size_t>(state.range(0)), 'x');
  const auto target = dir.path() / "history.json";
  for (auto _ : state) {
    if (!write(target, contents)) state.SkipWithError("the write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The same steps without any flush: the floor the flushing is measured against.
void unflushed_write_and_rename(benchmark::State& state) {
  zidivar_bench::BenchDir dir("unflushed-write");
  const std::string contents(static_cast<std::size_t>(state.range(0)), 'x');
  const auto target = dir.path() / "history.json";
  const auto staging = dir.path() / "history.json.tmp";
  for (auto _ : state) {
    const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
    std::rename(staging.c_str(), target.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK_CAPTURE(crash_safe_write, atomic_write, static_cast<Write>(zidivar_lib::atomic_write))
    ->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(crash_safe_write, atomic_write_durable, zidivar_lib::atomic_write_durable)
    ->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(unflushed_write_and_rename)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
