#pragma once
// The asynchronous runtime that spawned commands run on: a few named worker
// threads for tasks, and a bounded blocking pool for the file, device,
// clipboard and dialog work those tasks hand off. Threads start on demand,
// are named and detached, and sleep while there is nothing to do.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zidivar_lib {

class Runtime {
 public:
  using Task = std::move_only_function<void()>;

  struct Options {
    std::size_t workers = 2;
    std::size_t blocking_threads = 16;  // at most this many at once; more work waits its turn
    std::chrono::milliseconds blocking_idle = std::chrono::seconds(10);  // an idle pool thread ends after this
  };

  Runtime();
  explicit Runtime(Options options);
  // Drops the work still queued and waits for the running work to finish.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // False when the runtime is shutting down or no thread could be started for
  // it; the task is then destroyed without running, so whatever it owns can
  // tell its caller that it was cancelled.
  bool spawn(Task task);
  bool spawn_blocking(Task task);

  // From now on nothing new runs: queued tasks are destroyed unrun and
  // spawning answers false. Running tasks finish.
  void shutdown();

  class Pool;

 private:
  std::shared_ptr<Pool> workers_;
  std::shared_ptr<Pool> blocking_;
};

}  // namespace zidivar_lib
