// What logging costs the caller: formatting, screening and handing a line to
// the diagnostic writer, from one thread and from several at once. The writer
// appends to a real file meanwhile; a caller never waits for it, so lines the
// queue cannot take are dropped and counted.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_dir.h"
#include "diag/diag.h"
#include "diag/line.h"

namespace {

using zidivar_lib::diag::DiagnosticLog;

constexpr std::string_view message = "settings: saved …/settings.json in 3 ms after 2 changes (tag #1a2b3c4d)";

DiagnosticLog& running_log() {
  static zidivar_bench::BenchDir dir("diag-log");
  static DiagnosticLog log;
  static const bool started = (log.start(dir.path()), true);
  (void)started;
  return log;
}

void send_diag_line(benchmark::State& state) {
  DiagnosticLog& log = running_log();
  const auto before = log.counters();
  for (auto _ : state) {
    log.send(zidivar_lib::diag::diag_line(zidivar_lib::diag::diag_timestamp(), zidivar_lib::log::Level::info,
                                          "zidivar_lib::settings", message));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    const auto after = log.counters();
    state.counters["queued"] = static_cast<double>(after.sent - before.sent);
  }
}

void redact_diag_line(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zidivar_lib::diag::redact_diag_line(message));
  state.SetItemsProcessed(state.iterations());
}

void diag_timestamp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zidivar_lib::diag::diag_timestamp());
}

BENCHMARK(send_diag_line)->Threads(1)->Threads(4);
BENCHMARK(redact_diag_line);
BENCHMARK(diag_timestamp);

}  // namespace
