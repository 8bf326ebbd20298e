#pragma once
// Which window and program is in front: the window the window manager calls
// active (or, where it names none, the window holding the keyboard), the
// window inside it that has the keyboard, its process and its program. The
// real backend asks the X server on a connection of its own, from whichever
// thread asks, and never goes through the GTK main loop.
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
};

class Foreground {
 public:
  virtual ~Foreground() = default;
  // Whether this desktop can say what is in front at all (an X display, not Wayland).
  virtual bool can_tell() = 0;
  // The window in front; none when no window has the foreground; an error,
  // in the facility's own words, when it cannot be told.
  virtual std::expected<std::optional<WindowInFront>, std::string> in_front() = 0;
};

// The X11 backend; no display name means $DISPLAY. The connection opens on first use.
std::shared_ptr<Foreground> make_x11_foreground(std::optional<std::string> display = std::nullopt);

// For a desktop that does not say what is in front (a Wayland compositor
// without a toplevel list): never tells, and says `why` when asked.
std::shared_ptr<Foreground> make_unknown_foreground(std::string why);

}  // namespace zidivar_lib::platform
