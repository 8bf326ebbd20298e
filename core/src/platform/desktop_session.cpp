#include "platform/desktop_session.h"

#include <cstdlib>

namespace zidivar_lib::platform {
namespace {

bool named(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

DesktopSession desktop_session(const char* wayland_display, const char* x_display) {
  const bool wayland = named(wayland_display);
  return DesktopSession{.wayland = wayland, .xwayland = wayland && named(x_display)};
}

DesktopSession desktop_session_from_environment() {
  return desktop_session(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"));
}

}  // namespace zidivar_lib::platform
