/*
 * Compares the library's thread names and processor count with what Linux itself reports. Names
 * are read back from the `comm` files under /proc, and the processor count is held against the
 * calling thread's affinity mask.
 */
#include "lib/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace zidivar_lib {
namespace {

std::string os_name(const char* comm_file) {
  std::ifstream in(comm_file);
  std::string name;
  std::getline(in, name);
  return name;
}

// `ps -o comm=` and `top` read the first thread's name: it is the process's.
TEST(Threads, naming_the_first_thread_leaves_the_process_its_program_name) {
  const std::string before = os_name("/proc/self/comm");
  ASSERT_FALSE(before.empty());
  // Copied before the change and put back at the end, so later tests in this process find the
  // thread's name as it was.
  const std::string kept(current_thread_name());
  set_current_thread_name("main");
  EXPECT_EQ(current_thread_name(), "main");
  EXPECT_EQ(os_name("/proc/self/comm"), before);
  EXPECT_EQ(os_name("/proc/thread-self/comm"), before);
  set_current_thread_name(kept);
}

TEST(Threads, a_started_thread_keeps_its_whole_name_and_gives_the_system_fifteen_bytes_of_it) {
  std::promise<std::pair<std::string, std::string>> seen;
  auto handle = spawn_thread("zidivar-recordings-writer", [&seen] {
    seen.set_value({std::string(current_thread_name()), os_name("/proc/thread-self/comm")});
  });
  ASSERT_TRUE(handle.has_value());
  // After the join the promise has been filled, so `get` below returns at once.
  handle->join();
  const auto [ours, system] = seen.get_future().get();
  EXPECT_EQ(ours, "zidivar-recordings-writer");
  // The name has 25 bytes; the system keeps 15 and a terminating zero.
  EXPECT_EQ(system, "zidivar-recordi");
}

// Run under `taskset -c 0,1` on a machine of sixteen, the program has two
// processors to share out, not sixteen.
TEST(Threads, the_usable_processors_are_those_of_the_cpu_set_not_of_the_machine) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof(mine), &mine), 0);
  EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&mine)));
  // Stays 0 if the affinity call fails, which the last check tells apart from a count of 1.
  unsigned pinned = 0;
  // Affinity set with pid 0 applies to the calling thread, so a thread of its own is pinned and
  // the test's thread keeps its full set.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first processor this process may use: with 4 and 5 allowed it picks 4, where a
    // fixed 0 could be refused.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &one);
        break;
      }
    if (::sched_setaffinity(0, sizeof(one), &one) == 0) pinned = usable_processors();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace zidivar_lib
