#pragma once
// Which window and program is in front: the window the window manager calls
// active (or, where it names none, the window holding the keyboard), the
// window inside it that has the keyboard, its process and its program. The
// real backends ask the X server or the Wayland compositor on a connection of
// their own and never go through the GTK main loop.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace zidivar_lib::platform {

struct WindowInFront {
  // The desktop's own panels and its desktop window are not applications.
  enum class Role : std::uint8_t { application, panel, desktop };
  std::uint64_t window = 0;  // the application's top-level window
  std::uint64_t focus = 0;   // the window inside it that has the keyboard (the top-level when none is named)
  std::uint64_t frame = 0;   // the window manager's frame around it (the top-level when unframed)
  std::optional<std::uint32_t> process;  // only for a client of this machine
  std::optional<std::string> program;    // the executable's file name, else the window's class
  std::optional<std::string> window_class;
  Role role = Role::application;
  // The desktop names no process for any window (a Wayland toplevel): the
  // window's number alone tells it from every other window while it lives.
  bool named_without_process = false;
};

class Foreground {
 public:
  virtual ~Foreground() = default;
  // Whether this desktop can say what is in front at all (an X display, or a
  // Wayland compositor that lists its windows).
  virtual bool can_tell() = 0;
  // The window in front; none when no window has the foreground; an error,
  // in the facility's own words, when it cannot be told.
  virtual std::expected<std::optional<WindowInFront>, std::string> in_front() = 0;
};

// The X11 backend; no display name means $DISPLAY. The connection opens on first use.
std::shared_ptr<Foreground> make_x11_foreground(std::optional<std::string> display = std::nullopt);

// XWayland's view on a Wayland session: the X11 backend, which there knows
// only the windows of XWayland's own clients.
std::shared_ptr<Foreground> make_xwayland_foreground(std::optional<std::string> display = std::nullopt);

// The compositor's list of toplevels (wlroots: sway, Hyprland); an error,
// said once at assembly, when it offers none. `xwayland`, when given, names
// this program's own XWayland windows as the X11 backend does.
std::expected<std::shared_ptr<Foreground>, std::string> open_wayland_foreground(
    std::optional<std::string> display = std::nullopt, std::shared_ptr<Foreground> xwayland = nullptr);

// For a desktop that does not say what is in front (a Wayland compositor
// without a toplevel list): never tells, and says `why` when asked.
std::shared_ptr<Foreground> make_unknown_foreground(std::string why);

}  // namespace zidivar_lib::platform
