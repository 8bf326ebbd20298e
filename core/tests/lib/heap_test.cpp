#include "lib/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/threads.h"

namespace zidivar_lib::heap {
namespace {

// Resident memory of this process that is no file, in KiB.
long resident_anonymous_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
  return -1;
}

// Keeps the compiler from dropping an allocation that is never read.
void escape(void* p) { asm volatile("" : : "r"(p) : "memory"); }

// What a dictation's thread does: a large block freed (after which the
// allocator serves blocks of that size from the thread's pool), then a
// recording's worth of megabyte blocks, freed while a small one made after
// them lives on, so the pool cannot shrink from its end.
TEST(Heap, the_memory_a_thread_freed_into_its_pool_goes_back_to_the_system) {
  constexpr std::size_t mib = 1024 * 1024;
  constexpr std::size_t blocks = 24;
  constexpr long blocks_kib = blocks * mib / 1024;
  long freeing_gave_kib = 0;
  long given_back_kib = 0;
  auto worker = spawn_thread(
      "heap-test",
      [&] {
        void* large = std::malloc(8 * mib);
        std::memset(large, 1, 8 * mib);
        escape(large);
        std::free(large);
        std::vector<void*> recording;
        for (std::size_t i = 0; i < blocks; ++i) {
          recording.push_back(std::malloc(mib));
          std::memset(recording.back(), 1, mib);
          escape(recording.back());
        }
        void* after = std::malloc(64);
        escape(after);
        const long in_use = resident_anonymous_kib();
        for (void* p : recording) std::free(p);
        const long freed = resident_anonymous_kib();
        give_back_freed_memory();
        freeing_gave_kib = in_use - freed;
        given_back_kib = freed - resident_anonymous_kib();
        std::free(after);
      },
      {.detached = false});
  ASSERT_TRUE(worker.has_value());
  worker->join();
  // Freeing alone left the blocks in the pool; handing them back is what frees them.
  EXPECT_LT(freeing_gave_kib, blocks_kib / 4);
  EXPECT_GT(given_back_kib, blocks_kib * 3 / 4);
}

}  // namespace
}  // namespace zidivar_lib::heap
