/*
 * Runs a loop that reads and dispatches Wayland events, sleeping in poll on both the connection
 * and an eventfd. Another thread's sync() takes a numbered ticket, sends a wl_display_sync and
 * waits until on_sync_done, called from the loop, has counted that far. A failed connection or
 * give_up() sets broken_, which ends every such wait with false. start() has to succeed before
 * sync() is used, and stop() joins the loop before closing its eventfd.
 */
#include "platform/wayland_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace zidivar_lib::platform {

std::expected<void, std::string> WaylandEventThread::start(wl_display* display, std::string name) {
  display_ = display;
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return std::unexpected(std::string("no wake-up descriptor for the Wayland event thread"));
  auto handle = spawn_thread(std::move(name), [this] { serve(); }, ThreadOptions{.detached = false});
  if (!handle) return std::unexpected(std::string("no Wayland event thread"));
  thread_ = std::move(*handle);
  serving_ = true;
  return {};
}

void WaylandEventThread::stop() {
  if (serving_) {
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
    serving_ = false;
  }
  // Outside the branch above, so a start that got no thread still has its descriptor closed. The
  // -1 keeps a second call, such as the destructor's, from closing it again.
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

void WaylandEventThread::serve() {
  const int fd = wl_display_get_fd(display_);
  while (!stopping_) {
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = wake_, .events = POLLIN, .revents = 0}};
    const int ready = ::poll(fds, 2, 1000);
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(display_) < 0) break;
    } else {
      // Every successful prepare_read needs a read or a cancel, so a timeout or a bare wake-up
      // cancels.
      wl_display_cancel_read(display_);
    }
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) break;
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)::read(wake_, &count, sizeof count);
    }
    if (wl_display_dispatch_pending(display_) < 0) break;
  }
  // A broken connection wakes every waiter: their sync never comes.
  if (!stopping_) give_up();
}

bool WaylandEventThread::sync() {
  std::unique_lock lock(mutex_);
  if (broken_) return false;
  // With tickets 1 and 2 waiting, the first answer brings sync_done_ to 1 and releases ticket 1
  // alone.
  const std::uint64_t ticket = ++sync_asked_;
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &sync_listener, this);
  wl_display_flush(display_);
  lock.unlock();
  const std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
  lock.lock();
  return synced_.wait_for(lock, std::chrono::seconds(2), [&] { return broken_ || sync_done_ >= ticket; }) && !broken_;
}

bool WaylandEventThread::broken() {
  std::lock_guard guard(mutex_);
  return broken_;
}

void WaylandEventThread::give_up() {
  std::lock_guard guard(mutex_);
  broken_ = true;
  synced_.notify_all();
}

void WaylandEventThread::on_sync_done(void* data, wl_callback* callback, std::uint32_t) {
  auto* self = static_cast<WaylandEventThread*>(data);
  wl_callback_destroy(callback);
  std::lock_guard guard(self->mutex_);
  ++self->sync_done_;
  self->synced_.notify_all();
}

}  // namespace zidivar_lib::platform
