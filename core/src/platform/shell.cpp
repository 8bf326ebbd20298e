/*
 * Builds JSON objects from the shell's geometry types and runs work on the main thread for a
 * caller that waits. Caller and posted task share a stage, read and changed under one mutex, which
 * settles whether the work may still start.
 */
#include "platform/shell.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lib/threads.h"

namespace zidivar_lib::platform {

nlohmann::ordered_json to_json(const Position& position) { return {{"x", position.x}, {"y", position.y}}; }

nlohmann::ordered_json to_json(const Size& size) { return {{"width", size.width}, {"height", size.height}}; }

// The work area nests its position and size under one key, in the same shapes as the monitor's
// own.
nlohmann::ordered_json to_json(const Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", to_json(monitor.position)},
          {"size", to_json(monitor.size)},
          {"workArea", {{"position", to_json(monitor.work_position)}, {"size", to_json(monitor.work_size)}}},
          {"scaleFactor", monitor.scale}};
}

ShellResult<> run_on_main(App& app, std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return {};
  }
  // `work` may refer to the caller's stack, so the caller leaves only while
  // the task has not started, and otherwise waits for it to finish.
  enum class Stage { queued, running, done, abandoned };
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    Stage stage = Stage::queued;
  };
  // Shared ownership lets a task that runs after the caller gave up still lock the mutex and find
  // `abandoned`.
  auto shared = std::make_shared<Shared>();
  const bool posted = app.post([shared, &work] {
    {
      std::lock_guard guard(shared->mutex);
      if (shared->stage == Stage::abandoned) return;
      shared->stage = Stage::running;
    }
    // Runs unlocked, so the waiting caller can wake meanwhile; seeing `running`, it keeps waiting
    // even if the loop has ended.
    work();
    std::lock_guard guard(shared->mutex);
    shared->stage = Stage::done;
    shared->cv.notify_all();
  });
  if (!posted) return std::unexpected("the event loop is not running");
  std::unique_lock lock(shared->mutex);
  while (shared->stage != Stage::done) {
    // Only a finished task notifies, so the timeout is what lets a loop that ended with the task
    // queued be noticed.
    shared->cv.wait_for(lock, std::chrono::milliseconds(100));
    if (shared->stage == Stage::queued && !app.loop_running()) {
      shared->stage = Stage::abandoned;
      return std::unexpected("the event loop ended before the work ran");
    }
  }
  return {};
}

}  // namespace zidivar_lib::platform
