#include "lib/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "lib/log.h"
#include "lib/threads.h"

namespace zidivar_lib {

namespace {
constexpr std::string_view target = "zidivar_lib::runtime";
}

// Threads that take tasks from one queue. A thread is started only when no
// idle one can take the new task and the cap allows; with an idle limit, a
// thread that waited that long for work ends. The state is shared with the
// detached threads, so it outlives the Runtime that made it.
class Runtime::Pool : public std::enable_shared_from_this<Runtime::Pool> {
 public:
  Pool(std::string prefix, std::size_t max_threads, std::optional<std::chrono::milliseconds> idle_limit)
      : prefix_(std::move(prefix)), max_threads_(max_threads == 0 ? 1 : max_threads), idle_limit_(idle_limit) {}

  bool submit(Task task) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      return false;  // `task` is destroyed here, outside the lock
    }
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size() || threads_ >= max_threads_) {
      cv_.notify_one();
      return true;
    }
    ++threads_;
    const std::size_t number = ++started_;
    lock.unlock();

    auto started = spawn_thread(prefix_ + std::to_string(number), [self = shared_from_this()] { self->run(); });
    if (started) return true;

    log::error(target, "runtime: could not start the thread {}{} ({})", prefix_, number, started.error().message());
    std::deque<Task> orphans;
    lock.lock();
    --threads_;
    // With no thread left, nothing would ever run the queue: drop it, so each
    // task's owner hears that it was cancelled instead of waiting for ever.
    if (threads_ == 0) orphans.swap(queue_);
    lock.unlock();
    cv_.notify_all();
    return !orphans.empty() ? false : true;
  }

  void shutdown() {
    std::deque<Task> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
    }
    cv_.notify_all();
    // `dropped` goes out of scope here, unlocked, running each task's destructor.
  }

  void wait_until_idle() {
    std::unique_lock lock(mutex_);
    exited_.wait(lock, [this] { return threads_ == 0; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool timed_out = false;
      auto ready = [this] { return stopping_ || !queue_.empty(); };
      if (idle_limit_) {
        timed_out = !cv_.wait_for(lock, *idle_limit_, ready);
      } else {
        cv_.wait(lock, ready);
      }
      --idle_;
      if (queue_.empty()) {
        if (stopping_ || timed_out) break;
        continue;
      }
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_one(task);
      task = nullptr;  // its captures are destroyed before the lock is taken again
      lock.lock();
    }
    --threads_;
    exited_.notify_all();
  }

  void run_one(Task& task) {
    // Tasks answer for their own failures; this only keeps the thread alive.
    try {
      task();
    } catch (...) {
      log::error(target, "runtime: a task on {} ended with an exception", current_thread_name());
    }
  }

  const std::string prefix_;
  const std::size_t max_threads_;
  const std::optional<std::chrono::milliseconds> idle_limit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable exited_;
  std::deque<Task> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t started_ = 0;
  bool stopping_ = false;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : workers_(std::make_shared<Pool>("zidivar-runtime-", options.workers, std::nullopt)),
      blocking_(std::make_shared<Pool>("zidivar-blocking-", options.blocking_threads, options.blocking_idle)) {}

Runtime::~Runtime() {
  shutdown();
  workers_->wait_until_idle();
  blocking_->wait_until_idle();
}

bool Runtime::spawn(Task task) { return workers_->submit(std::move(task)); }

bool Runtime::spawn_blocking(Task task) { return blocking_->submit(std::move(task)); }

void Runtime::shutdown() {
  workers_->shutdown();
  blocking_->shutdown();
}

}  // namespace zidivar_lib
