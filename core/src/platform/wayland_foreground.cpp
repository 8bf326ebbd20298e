// The window in front on wlroots desktops (sway, Hyprland, labwc), from the
// list of toplevels the compositor keeps for taskbars: the one whose state
// holds "activated". A thread with a connection of its own keeps the list as
// the compositor changes it; a question syncs with that thread first, so the
// answer holds every change the compositor made before it was asked.
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/foreground.h"
#include "platform/wayland_events.h"
#include "wayland/wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace zidivar_lib::platform {
namespace {

// The newest version whose events this client has listeners for.
constexpr std::uint32_t manager_version = 3;
// Toplevel numbers sit above every X11 window number, so a Wayland window is
// never taken for one of ours that XWayland names.
constexpr std::uint64_t first_toplevel = std::uint64_t{1} << 32;

constexpr std::string_view broken_text = "the Wayland connection failed";
constexpr std::string_view finished_text = "the Wayland compositor stopped listing its windows";

struct Shown {
  std::string app_id;
  bool activated = false;
};

// One toplevel: what the compositor last completed with "done", and what its
// events since then will make of it.
struct Toplevel {
  std::uint64_t id = 0;
  Shown current;
  Shown pending;
};

class WaylandForeground final : public Foreground {
 public:
  static std::expected<std::shared_ptr<WaylandForeground>, std::string> open_on(
      const std::optional<std::string>& name, std::shared_ptr<Foreground> xwayland) {
    auto layer = std::shared_ptr<WaylandForeground>(new WaylandForeground(std::move(xwayland)));
    if (auto connected = layer->connect(name); !connected) return std::unexpected(connected.error());
    return layer;
  }

  ~WaylandForeground() override {
    events_.stop();
    for (auto& [handle, _] : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    if (manager_ != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
  }

  bool can_tell() override {
    if (events_.broken()) return false;
    std::lock_guard guard(mutex_);
    return !finished_;
  }

  std::expected<std::optional<WindowInFront>, std::string> in_front() override {
    if (!events_.sync()) return std::unexpected(std::string(broken_text));
    WindowInFront front;
    {
      std::lock_guard guard(mutex_);
      if (finished_) return std::unexpected(std::string(finished_text));
      const Toplevel* active = nullptr;
      for (const auto& [_, toplevel] : toplevels_) {
        if (toplevel.current.activated) active = &toplevel;
      }
      if (active == nullptr) return std::optional<WindowInFront>();
      // The protocol names no process, and a toplevel has no inner window or frame of its own.
      front.window = front.focus = front.frame = active->id;
      front.named_without_process = true;
      if (!active->current.app_id.empty()) front.program = front.window_class = active->current.app_id;
    }
    if (auto ours = own_xwayland_window(front)) return ours;
    return front;
  }

 private:
  explicit WaylandForeground(std::shared_ptr<Foreground> xwayland) : xwayland_(std::move(xwayland)) {}

  // Sway lists XWayland windows too, with the X11 class as their app id. Our
  // own windows are told apart by their X11 numbers and our process, as on
  // X11, so when XWayland's active window is ours and carries the class the
  // compositor names in front, its answer stands.
  std::optional<WindowInFront> own_xwayland_window(const WindowInFront& front) {
    if (!xwayland_ || !front.window_class) return std::nullopt;
    auto x = xwayland_->in_front();
    if (!x || !*x) return std::nullopt;
    const WindowInFront& seen = **x;
    if (seen.process != static_cast<std::uint32_t>(::getpid()) || seen.window_class != front.window_class) {
      return std::nullopt;
    }
    return seen;
  }

  std::expected<void, std::string> connect(const std::optional<std::string>& name) {
    display_ = wl_display_connect(name ? name->c_str() : nullptr);
    if (display_ == nullptr) {
      return std::unexpected(std::string("no Wayland display could be opened to ask which window is in front"));
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registry_listener, this);
    if (wl_display_roundtrip(display_) < 0) return std::unexpected(std::string(broken_text));
    if (manager_ == nullptr) {
      return std::unexpected(
          std::string("the Wayland compositor does not list its windows (zwlr_foreign_toplevel_manager_v1)"));
    }
    // The toplevels that exist now, each with its details, arrive before the first question.
    if (wl_display_roundtrip(display_) < 0) return std::unexpected(std::string(broken_text));
    return events_.start(display_, "zidivar-wl-toplevels");
  }

  // ---- events, on the event thread (and on the opening thread before it starts) ----
  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
    auto* self = static_cast<WaylandForeground*>(data);
    if (self->manager_ == nullptr && std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
      self->manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
          registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, manager_version)));
      zwlr_foreign_toplevel_manager_v1_add_listener(self->manager_, &manager_listener, self);
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandForeground*>(data);
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &toplevel_listener, self);
    std::lock_guard guard(self->mutex_);
    self->toplevels_[handle].id = first_toplevel + ++self->toplevels_seen_;
  }
  static void on_finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    auto* self = static_cast<WaylandForeground*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    std::lock_guard guard(self->mutex_);
    self->manager_ = nullptr;
    self->finished_ = true;
  }
  static constexpr zwlr_foreign_toplevel_manager_v1_listener manager_listener{on_toplevel, on_finished};

  // Changes to one toplevel; they take effect together at its "done".
  template <class Change>
  static void change(void* data, zwlr_foreign_toplevel_handle_v1* handle, Change change) {
    auto* self = static_cast<WaylandForeground*>(data);
    std::lock_guard guard(self->mutex_);
    if (auto it = self->toplevels_.find(handle); it != self->toplevels_.end()) change(it->second);
  }
  static void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
  static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
    change(data, handle, [&](Toplevel& t) { t.pending.app_id = app_id; });
  }
  static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
    bool activated = false;
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      activated = activated || values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    }
    change(data, handle, [&](Toplevel& t) { t.pending.activated = activated; });
  }
  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    change(data, handle, [](Toplevel& t) { t.current = t.pending; });
  }
  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandForeground*>(data);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    std::lock_guard guard(self->mutex_);
    self->toplevels_.erase(handle);
  }
  static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
  static constexpr zwlr_foreign_toplevel_handle_v1_listener toplevel_listener{
      on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

  std::shared_ptr<Foreground> xwayland_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  // Stopped first in the destructor: its thread dispatches the objects above.
  WaylandEventThread events_;

  std::mutex mutex_;
  bool finished_ = false;
  std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels_;
  std::uint64_t toplevels_seen_ = 0;
};

}  // namespace

std::expected<std::shared_ptr<Foreground>, std::string> open_wayland_foreground(std::optional<std::string> display,
                                                                                std::shared_ptr<Foreground> xwayland) {
  auto layer = WaylandForeground::open_on(display, std::move(xwayland));
  if (!layer) return std::unexpected(layer.error());
  return std::shared_ptr<Foreground>(std::move(*layer));
}

}  // namespace zidivar_lib::platform
