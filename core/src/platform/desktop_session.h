#pragma once
// Which kind of desktop session the program runs in. On a Wayland session the
// windows still run through XWayland, so the pill's keep-above, click-through
// shape and no-focus rules and the X11 clipboard work as on X11; the chord,
// the keystrokes and the window in front need Wayland's own means.
#include <string_view>

namespace zidivar_lib::platform {

struct DesktopSession {
  bool wayland = false;   // a Wayland compositor is named
  bool xwayland = false;  // and an X display runs beside it
};

DesktopSession desktop_session(const char* wayland_display, const char* x_display);
// From $WAYLAND_DISPLAY and $DISPLAY.
DesktopSession desktop_session_from_environment();

// Said at start-up on a Wayland session without XWayland, where the program
// still runs with its windows on Wayland itself.
inline constexpr std::string_view no_xwayland_text =
    "This Wayland desktop runs no XWayland, so ZidiVar's windows open on Wayland directly: the pill may not stay "
    "above other windows, and the clipboard ZidiVar serves cannot reach other programs, so a dictation that would "
    "be pasted stays in History and on the recovery card instead. Turn XWayland on in the desktop's settings for "
    "pasting to work.";

}  // namespace zidivar_lib::platform
