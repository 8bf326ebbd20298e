// The clipboard through the data-control interface wlroots compositors offer.
// There an X11 CLIPBOARD owner reaches Wayland programs only while an X11
// window has the keyboard, so a paste into a native Wayland window would
// insert the user's older clipboard instead of the dictated text. As on X11,
// the owner keeps the data: a thread with a connection of its own answers
// every request for the text we serve while other threads take, read and
// clear the clipboard.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/clipboard.h"
#include "platform/wayland_events.h"
#include "wayland/wlr-data-control-unstable-v1-client.h"

namespace zidivar_lib::platform {
namespace {

// The text types we offer, and the order we take them in when reading.
constexpr std::array<std::string_view, 5> text_types = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                                        "TEXT", "STRING"};

// Tells on_send which requests get the text; all five types are answered with the same bytes.
bool is_text_type(std::string_view type) { return std::ranges::find(text_types, type) != text_types.end(); }
constexpr std::string_view png_type = "image/png";

// Goes on after partial writes, as a pipe may take less than the whole payload at once. A failure
// ends it silently, since the data-control request has no way to report one.
void write_all_to(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Callers' threads use the overrides while the event thread runs the on_ handlers, and both meet
// in the fields under mutex_. Writing goes through source_ and the served payload, reading through
// offer_ and its types. No method holds mutex_ while it waits in events_.sync() or on the pipe:
// the handlers need the same mutex, so waiting with it held could block the very event being
// waited for.
class WaylandClipboard final : public Clipboard {
 public:
  static std::expected<std::shared_ptr<WaylandClipboard>, std::string> open_on(const std::optional<std::string>& name) {
    // The constructor is private, which rules out make_shared. When connect fails, dropping this
    // pointer runs the destructor on whatever was set up so far.
    auto clipboard = std::shared_ptr<WaylandClipboard>(new WaylandClipboard());
    if (auto connected = clipboard->connect(name); !connected) return std::unexpected(connected.error());
    return clipboard;
  }

  ~WaylandClipboard() override {
    // The thread must be gone before the objects its handlers use are destroyed. The null checks
    // that follow serve a connect that failed halfway, and the display goes last because the other
    // objects belong to its connection.
    events_.stop();
    if (source_ != nullptr) zwlr_data_control_source_v1_destroy(source_);
    if (offer_ != nullptr) zwlr_data_control_offer_v1_destroy(offer_);
    if (device_ != nullptr) zwlr_data_control_v1_destroy(device_);
    if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
  }

  std::expected<void, std::string> open() override {
    // The connection was already made in connect(), so this only reports whether it has failed
    // since.
    if (::wl_display_get_error(display_) != 0) return std::unexpected(std::string("the Wayland connection failed"));
    return {};
  }

  std::expected<void, std::string> write_text(const std::string& text) override {
    return take([&] {
      // Each name is offered separately, because a reader asks for one exact type and programs
      // differ in which they know.
      for (std::string_view type : text_types) zwlr_data_control_source_v1_offer(source_, std::string(type).c_str());
      zwlr_data_control_source_v1_offer(source_, std::string(concealed_hint_type).c_str());
      served_text_ = text;
      // on_send looks at the picture first, so one left from an earlier write_png would hide the
      // new text.
      served_png_.reset();
    });
  }

  std::expected<void, std::string> write_png(const std::string& png) override {
    return take([&] {
      zwlr_data_control_source_v1_offer(source_, std::string(png_type).c_str());
      // The old served_text_ may stay: while a picture is set, on_send does not reach the text
      // branch.
      served_png_ = png;
    });
  }

  std::expected<void, std::string> clear() override {
    {
      std::lock_guard guard(mutex_);
      // Someone took it after our last write: theirs stays.
      if (source_ == nullptr) return {};
      // Gives the selection up before destroying the source behind it. With source_ null, a second
      // clear() returns early and does not touch what another program has copied since.
      zwlr_data_control_v1_set_selection(device_, nullptr);
      zwlr_data_control_source_v1_destroy(source_);
      source_ = nullptr;
    }
    if (!events_.sync()) return std::unexpected(std::string("the Wayland compositor did not answer"));
    return {};
  }

  // Owns the clipboard with a new source whose types and payload `offer` sets.
  template <class Offer>
  std::expected<void, std::string> take(Offer offer) {
    {
      std::lock_guard guard(mutex_);
      // Only one source is kept at a time; a late request for an older one no longer matches
      // source_ in on_send.
      if (source_ != nullptr) zwlr_data_control_source_v1_destroy(source_);
      source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
      zwlr_data_control_source_v1_add_listener(source_, &source_listener, this);
      // Has to come before set_selection, as the protocol forbids adding types to a source already
      // in use. The payload is set under the same lock, so on_send cannot pair the new source with
      // the old text.
      offer();
      zwlr_data_control_v1_set_selection(device_, source_);
    }
    // Back once the compositor announced the new owner, so the change count holds it.
    if (!events_.sync()) return std::unexpected(std::string("the Wayland compositor did not take the clipboard"));
    return {};
  }

  ClipboardContents read(std::chrono::milliseconds timeout) override {
    // Lets pending clipboard events arrive first, so the types and the offer below belong to the
    // current owner.
    if (!events_.sync()) return {.types = std::nullopt, .text_state = ClipboardContents::Text::failed, .text = {}};
    int pipe_fds[2];
    ClipboardContents contents;
    {
      std::lock_guard guard(mutex_);
      contents.types = offer_types_;
      // An empty clipboard gives an empty type list, unlike the failure above, which gives no list
      // at all.
      if (offer_ == nullptr) return contents;
      // Our order decides, not the owner's: if the owner lists STRING and then text/plain, the
      // search reaches text/plain first and asks for that.
      const auto type = std::ranges::find_if(text_types, [&](std::string_view t) {
        return std::ranges::find(offer_types_, t) != offer_types_.end();
      });
      if (type == text_types.end()) return contents;
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        contents.text_state = ClipboardContents::Text::failed;
        return contents;
      }
      zwlr_data_control_offer_v1_receive(offer_, std::string(*type).c_str(), pipe_fds[1]);
    }
    // The request waits in the connection's buffer until flushed, and the owner would not learn of
    // it. Our write end is closed next, because the read sees the end of the text only when no
    // write end is left open.
    wl_display_flush(display_);
    ::close(pipe_fds[1]);
    // Outside the lock: when the text is our own, this thread waits on the
    // event thread to write it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    bool ended = false;
    for (;;) {
      // Worked out anew on each turn, so many small pieces cannot stretch the wait: with a timeout
      // of 500 ms and 120 ms gone, poll gets at most 380. Less than a whole millisecond rounds
      // down to 0 and ends the loop.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
      // Covers a timeout and an interrupted poll alike; the check at the top of the loop decides
      // whether time is left.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Only a clean end of file counts as complete. After a timeout or a read error the part
        // received so far is dropped, not passed on as the whole text, while an owner that sends
        // nothing and closes gives present, empty text.
        ended = n == 0;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    contents.text_state = ended ? ClipboardContents::Text::present : ClipboardContents::Text::failed;
    if (ended) contents.text = std::move(text);
    return contents;
  }

  std::uint64_t change_count() override {
    (void)events_.sync();
    // The handlers raise the count on the event thread, so the sync comes first to take in changes
    // already on their way. If it fails, the last known count is returned.
    return changes_.load();
  }
  std::uint64_t served_count() override { return served_.load(); }
  // Wayland has no clipboard manager to hand the text to.
  bool hand_to_manager(std::chrono::steady_clock::time_point) override { return false; }

 private:
  WaylandClipboard() = default;

  std::expected<void, std::string> connect(const std::optional<std::string>& name) {
    // With no name given, libwayland chooses the display itself, from WAYLAND_DISPLAY when that is
    // set.
    display_ = wl_display_connect(name ? name->c_str() : nullptr);
    if (display_ == nullptr) return std::unexpected(std::string("no Wayland display could be opened for the clipboard"));
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registry_listener, this);
    // The globals are announced as events, so manager_ and seat_ stay null until this round trip
    // has run on_global. It dispatches on the calling thread, as the event thread starts only at
    // the end.
    if (wl_display_roundtrip(display_) < 0) return std::unexpected(std::string("the Wayland connection failed"));
    if (manager_ == nullptr) {
      return std::unexpected(std::string("the Wayland compositor offers no clipboard control (zwlr_data_control_v1)"));
    }
    if (seat_ == nullptr) return std::unexpected(std::string("the Wayland compositor has no seat"));
    device_ = zwlr_data_control_manager_v1_get_data_control(manager_, seat_);
    zwlr_data_control_v1_add_listener(device_, &device_listener, this);
    // The current owner arrives before the first question.
    if (wl_display_roundtrip(display_) < 0) return std::unexpected(std::string("the Wayland connection failed"));
    return events_.start(display_, "zidivar-wl-clipboard");
  }

  // ---- events, on the event thread ----
  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* self = static_cast<WaylandClipboard*>(data);
    // The first seat and the first manager are kept and later ones ignored. Binding version 1
    // limits the events to those that device_listener handles; the primary selection came with
    // version 2.
    if (self->seat_ == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (self->manager_ == nullptr && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

  static void on_data_offer(void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    zwlr_data_control_offer_v1_add_listener(offer, &offer_listener, self);
    std::lock_guard guard(self->mutex_);
    // Opens the entry that on_offer_type fills. The types arrive after the offer itself and before
    // the selection event that makes it current.
    self->pending_types_[offer];
  }
  static void on_selection(void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    std::lock_guard guard(self->mutex_);
    // Each offer is ours to destroy once replaced. The new one is null when nobody owns the
    // clipboard; then no pending entry matches and the type list stays empty.
    if (self->offer_ != nullptr && self->offer_ != offer) zwlr_data_control_offer_v1_destroy(self->offer_);
    self->offer_ = offer;
    self->offer_types_.clear();
    if (auto it = self->pending_types_.find(offer); it != self->pending_types_.end()) {
      self->offer_types_ = std::move(it->second);
      self->pending_types_.erase(it);
    }
    // Counts every selection event, including those from our own writes and from a cleared
    // clipboard.
    ++self->changes_;
  }
  static void on_finished(void* data, zwlr_data_control_v1*) { static_cast<WaylandClipboard*>(data)->events_.give_up(); }
  static constexpr zwlr_data_control_v1_listener device_listener{on_data_offer, on_selection, on_finished};

  static void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* self = static_cast<WaylandClipboard*>(data);
    std::lock_guard guard(self->mutex_);
    self->pending_types_[offer].emplace_back(type);
  }
  static constexpr zwlr_data_control_offer_v1_listener offer_listener{on_offer_type};

  static void on_send(void* data, zwlr_data_control_source_v1* source, const char* type, std::int32_t fd) {
    auto* self = static_cast<WaylandClipboard*>(data);
    std::string payload;
    {
      std::lock_guard guard(self->mutex_);
      // A request for a replaced source, or for a type that does not fit what is served, leaves
      // the payload empty. The descriptor is still closed, so the reader gets an end of file
      // instead of waiting.
      if (source == self->source_) {
        if (self->served_png_) {
          if (std::string_view(type) == png_type) payload = *self->served_png_;
        } else if (std::string_view(type) == concealed_hint_type) {
          payload = concealed_hint_value;
        } else if (is_text_type(type)) {
          payload = self->served_text_;
          // Counts text requests only, not the hint or the picture, and does so before the text is
          // written.
          ++self->served_;
        }
      }
    }
    // Written from a copy after the lock is released, so a slow reader does not keep other threads
    // from mutex_.
    write_all_to(fd, payload);
    ::close(fd);
  }
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<WaylandClipboard*>(data);
    std::lock_guard guard(self->mutex_);
    // Another program has taken the clipboard. Clearing source_ is what makes a later clear()
    // leave that program's contents alone; an older source's event must not forget a newer one.
    if (source == self->source_) self->source_ = nullptr;
    zwlr_data_control_source_v1_destroy(source);
  }
  static constexpr zwlr_data_control_source_v1_listener source_listener{on_send, on_cancelled};

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_v1* device_ = nullptr;
  // Stopped first in the destructor: its thread dispatches the objects above.
  WaylandEventThread events_;

  // Guards the source, offer, type and payload fields below. The two counters are atomic because
  // change_count and served_count read them without it.
  std::mutex mutex_;
  zwlr_data_control_source_v1* source_ = nullptr;  // ours, while it owns the clipboard
  std::string served_text_;
  std::optional<std::string> served_png_;  // set while the clipboard holds our picture, not our text
  zwlr_data_control_offer_v1* offer_ = nullptr;  // the clipboard's current owner, ours included
  std::vector<std::string> offer_types_;
  // Types gathered for each announced offer until on_selection moves them to offer_types_ and
  // removes the entry.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> pending_types_;
  std::atomic<std::uint64_t> changes_ = 0;
  std::atomic<std::uint64_t> served_ = 0;
};

}  // namespace

std::expected<std::shared_ptr<Clipboard>, std::string> open_wayland_clipboard(std::optional<std::string> display) {
  auto clipboard = WaylandClipboard::open_on(display);
  if (!clipboard) return std::unexpected(clipboard.error());
  return std::shared_ptr<Clipboard>(std::move(*clipboard));
}

}  // namespace zidivar_lib::platform
