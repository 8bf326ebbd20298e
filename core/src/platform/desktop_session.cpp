/*
 * Classifies the session from three environment values, which desktop_session takes as arguments
 * so that it can be called without touching the environment. A null or empty value counts as not
 * set throughout.
 */
#include "platform/desktop_session.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace zidivar_lib::platform {
namespace {

bool named(const char* value) { return value != nullptr && value[0] != '\0'; }

// The first name the desktop gives that this program knows; a derivative
// ("ubuntu:GNOME", "Budgie:GNOME") keeps its parent's keyboard settings.
Desktop desktop_of(const char* current_desktop) {
  if (!named(current_desktop)) return Desktop::other;
  std::string names(current_desktop);
  std::ranges::transform(names, names.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = names;
  // Names are tried from left to right and the first known one wins: "ubuntu:GNOME" is folded to
  // lower case, "ubuntu" matches nothing, the view moves past the colon and "gnome" matches.
  // Without a colon, substr takes all that remains and the loop stops after it.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view name = rest.substr(0, colon);
    if (name == "gnome") return Desktop::gnome;
    if (name == "kde") return Desktop::kde;
    if (name == "sway") return Desktop::sway;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return Desktop::other;
}

}  // namespace

DesktopSession desktop_session(const char* wayland_display, const char* x_display, const char* current_desktop) {
  // An X display alone is a plain X11 session, so xwayland is true only when both displays are
  // named.
  const bool wayland = named(wayland_display);
  return DesktopSession{
      .wayland = wayland, .xwayland = wayland && named(x_display), .desktop = desktop_of(current_desktop)};
}

DesktopSession desktop_session_from_environment() {
  return desktop_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"), std::getenv("XDG_CURRENT_DESKTOP"));
}

std::string_view desktop_word(Desktop desktop) {
  switch (desktop) {
    case Desktop::gnome: return "gnome";
    case Desktop::kde: return "kde";
    case Desktop::sway: return "sway";
    case Desktop::other: break;
  }
  return "other";
}

}  // namespace zidivar_lib::platform
