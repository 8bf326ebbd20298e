#pragma once
// The thread that reads and dispatches one Wayland connection's events, for a
// facility that keeps state the compositor changes at any time (the
// clipboard's owner, the list of windows). Other threads ask it to sync: back
// once every event the compositor sent before the question has been handled.
#include <wayland-client.h>

#include <atomic>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>

#include "lib/threads.h"

namespace zidivar_lib::platform {

class WaylandEventThread {
 public:
  WaylandEventThread() = default;
  WaylandEventThread(const WaylandEventThread&) = delete;
  WaylandEventThread& operator=(const WaylandEventThread&) = delete;
  ~WaylandEventThread() { stop(); }

  // Starts dispatching `display`, which must outlive the thread, on a thread of that name.
  std::expected<void, std::string> start(wl_display* display, std::string name);
  // Ends the thread; the facility destroys its objects after this.
  void stop();

  // Every event sent before now has been handled; false when the connection
  // failed or was given up, or the compositor did not answer within a bound
  // (it must not hold a delivery forever).
  bool sync();
  // The connection failed, or the facility's object was taken away by the compositor.
  bool broken();
  void give_up();

 private:
  void serve();
  static void on_sync_done(void* data, wl_callback* callback, std::uint32_t);
  static constexpr wl_callback_listener sync_listener{on_sync_done};

  wl_display* display_ = nullptr;
  int wake_ = -1;
  JoinHandle thread_;
  bool serving_ = false;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::condition_variable synced_;
  std::uint64_t sync_asked_ = 0;
  std::uint64_t sync_done_ = 0;
  bool broken_ = false;
};

}  // namespace zidivar_lib::platform
