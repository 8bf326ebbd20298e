#pragma once
// Which kind of desktop session the program runs in. On a Wayland session the
// windows still run through XWayland, so the pill's keep-above, click-through
// shape and no-focus rules and the X11 clipboard work as on X11; the chord,
// the keystrokes and the window in front need Wayland's own means.
#include <cstdint>
#include <string_view>

namespace zidivar_lib::platform {

// The desktops whose keyboard settings the Settings page can explain.
enum class Desktop : std::uint8_t { gnome, kde, sway, other };

struct DesktopSession {
  bool wayland = false;   // a Wayland compositor is named
  bool xwayland = false;  // and an X display runs beside it
  Desktop desktop = Desktop::other;
};

// `current_desktop` as $XDG_CURRENT_DESKTOP gives it: names separated by
// colons, the desktop's own first ("ubuntu:GNOME", "KDE", "sway").
DesktopSession desktop_session(const char* wayland_display, const char* x_display,
                               const char* current_desktop = nullptr);
// From $WAYLAND_DISPLAY, $DISPLAY and $XDG_CURRENT_DESKTOP.
DesktopSession desktop_session_from_environment();
std::string_view desktop_word(Desktop desktop);  // "gnome", "kde", "sway", "other"

// Said at start-up on a Wayland session without XWayland, where the program
// still runs with its windows on Wayland itself.
inline constexpr std::string_view no_xwayland_text =
    "This Wayland desktop runs no XWayland, so ZidiVar's windows open on Wayland directly: the pill may not stay "
    "above other windows, and the clipboard ZidiVar serves cannot reach other programs, so a dictation that would "
    "be pasted stays in History and on the recovery card instead. Turn XWayland on in the desktop's settings for "
    "pasting to work.";

}  // namespace zidivar_lib::platform
