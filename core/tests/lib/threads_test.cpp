#include "lib/threads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>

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
  handle->join();
  const auto [ours, system] = seen.get_future().get();
  EXPECT_EQ(ours, "zidivar-recordings-writer");
  EXPECT_EQ(system, "zidivar-recordi");
}

}  // namespace
}  // namespace zidivar_lib
