/*
 * Exercises the runtime's blocking pool and its shutdown with real threads. Tasks report back
 * through atomics, promises and their thread's name, and the tests judge the pool by those reports
 * and by the thread list under /proc. Waits have a deadline scaled by the test support, so a pool
 * that stalls gives a failure instead of a hang.
 */
#include "lib/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "lib/threads.h"
#include "support/wait.h"

namespace zidivar_lib {
namespace {

using namespace std::chrono_literals;

// The blocking pool's threads alive in this process (the system keeps a
// thread's name to its first 15 characters).
int blocking_threads_alive() {
  // A thread that ends between the listing and the read leaves `name` empty and counts as nothing.
  // If the folder can't be opened, the error overload gives an empty range and the answer is 0.
  int alive = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    alive += name.starts_with("zidivar-blockin");
  }
  return alive;
}

TEST(Runtime, TheBlockingPoolNeverRunsMoreThanItsCapAtOnce) {
  Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 2});
  std::atomic<int> active{0}, most{0}, done{0};
  std::mutex mutex;
  std::set<std::string> threads;
  std::promise<void> all_done;
  constexpr int tasks = 6;
  for (int i = 0; i < tasks; ++i) {
    ASSERT_TRUE(runtime.spawn_blocking([&] {
      const int now = ++active;
      // Raises `most` to `now` unless another task has already stored more. A failed exchange
      // reloads `seen`: with `now` 2 and `seen` 0, finding 1 there tries again, finding 2 stops.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      {
        std::lock_guard lock(mutex);
        threads.emplace(current_thread_name());
      }
      // Holding the slot for a moment lets tasks overlap; without it six quick tasks might run one
      // by one and the cap would go untested.
      std::this_thread::sleep_for(5ms);
      --active;
      // The increment gives one task alone the value 6, so the promise is set once; a second
      // `set_value` would throw.
      if (++done == tasks) all_done.set_value();
    }));
  }
  ASSERT_EQ(all_done.get_future().wait_for(zidivar_test::scaled(20s)), std::future_status::ready);
  EXPECT_LE(most.load(), 2);
  for (const std::string& name : threads) EXPECT_TRUE(name.starts_with("zidivar-blocking-")) << name;
}

TEST(Runtime, AnIdlePoolThreadEndsAndANewOneTakesLaterWork) {
  Runtime runtime(Runtime::Options{.blocking_threads = 4, .blocking_idle = 10ms});
  auto thread_of_next_task = [&] {
    std::promise<std::string> name;
    auto answer = name.get_future();
    EXPECT_TRUE(runtime.spawn_blocking([&name] { name.set_value(std::string(current_thread_name())); }));
    return answer.wait_for(zidivar_test::scaled(20s)) == std::future_status::ready ? answer.get() : std::string("none");
  };
  EXPECT_EQ(thread_of_next_task(), "zidivar-blocking-1");
  // The old thread must be gone before the next task is spawned, or it could take that task and
  // the name would still end in 1. The number goes on counting rather than being used again.
  EXPECT_TRUE(zidivar_test::wait_until([] { return blocking_threads_alive() == 0; })) << "the idle thread never ended";
  EXPECT_EQ(thread_of_next_task(), "zidivar-blocking-2");
}

TEST(Runtime, ShuttingDownDestroysQueuedTasksWithoutRunningThem) {
  Runtime runtime(Runtime::Options{.workers = 1});
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> ran{false};
  auto dropped = std::make_shared<int>(0);
  // This task occupies the single worker, so the next one has to stay in the queue until shutdown.
  ASSERT_TRUE(runtime.spawn([gate] { gate.wait_for(zidivar_test::scaled(20s)); }));
  ASSERT_TRUE(runtime.spawn([&ran, keep = dropped] { ran = true; }));
  runtime.shutdown();
  // The queued closure held the second reference through `keep`. A count of 1 straight after
  // `shutdown` shows that the closure was destroyed by then, not merely skipped.
  EXPECT_EQ(dropped.use_count(), 1) << "the queued task still holds what it owns";
  EXPECT_FALSE(runtime.spawn([] {}));
  release.set_value();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zidivar_lib
