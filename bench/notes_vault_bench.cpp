// What listing the notes folder costs: get_notes over 5,000 notes of 2 KB
// (every file opened, checked twice and read whole, ids and flags set, the
// reply serialised), against the floor of reading the same files with
// `find -type f | xargs cat`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench_dir.h"
#include "lib/app_state.h"
#include "lib/state_registry.h"
#include "rorover/read.h"
#include "rorover/state.h"

namespace {

namespace fs = std::filesystem;
constexpr int note_count = 5000;
constexpr std::size_t note_bytes = 2048;

struct Vault {
  zidivar_bench::BenchDir dir{"notes-vault"};
  zidivar_lib::StateRegistry state;
  fs::path notes;

  Vault() {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    notes = dir.path() / "in.tovu.zidivar" / "notes";
    fs::create_directories(notes);
    std::string body;
    while (body.size() < note_bytes - 1) body += "A line of a note, the kind of thing one writes down. ";
    body.resize(note_bytes - 1);
    body += '\n';
    for (int i = 0; i < note_count; ++i) std::ofstream(notes / ("note-" + std::to_string(i) + ".md")) << body;
    state.manage<zidivar_lib::rorover::Rorover>();
    state.manage<zidivar_lib::rorover::NotesDir>();
    state.manage<zidivar_lib::rorover::NotesIndex>();
    state.manage<zidivar_lib::rorover::FailedNoteDeletions>();
    state.manage<zidivar_lib::rorover::PinnedNotes>();
    state.manage<zidivar_lib::DiskLeftovers>();
    state.state<zidivar_lib::rorover::Rorover>().with(
        [](zidivar_lib::rorover::ListingCache& c) { c.status = zidivar_lib::rorover::VaultStatus::ready; });
  }
};

Vault& vault() {
  static auto* v = new Vault;  // kept for the whole run: both benchmarks read the same folder
  return *v;
}

void get_notes_5000(benchmark::State& s) {
  Vault& v = vault();
  for (auto _ : s) {
    const auto listing = zidivar_lib::rorover::get_notes(v.state);
    if (listing.notes.size() != note_count) s.SkipWithError("not every note was listed");
    benchmark::DoNotOptimize(to_json(listing).dump());
  }
}

void find_xargs_cat_5000(benchmark::State& s) {
  Vault& v = vault();
  const std::string command = "find '" + v.notes.string() + "' -type f | xargs cat > /dev/null";
  for (auto _ : s) {
    if (std::system(command.c_str()) != 0) s.SkipWithError("find | xargs cat failed");
  }
}

BENCHMARK(get_notes_5000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(find_xargs_cat_5000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
