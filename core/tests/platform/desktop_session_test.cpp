// Which desktop session the program runs in, from the variables the desktop
// sets, and the command the Settings page offers to bind where the chord
// cannot reach every window.
#include <gtest/gtest.h>

#include "commands/shortcut_commands.h"
#include "platform/desktop_session.h"
#include "platform/keystrokes.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using platform::Desktop;

// Each row gives the three variables as the environment would, with nullptr for one that is unset.
// An empty display counts as unset: "" with ":0" is plain X. XWayland is expected only when both
// displays are named. The desktop's name may be one entry in a colon-separated list, so
// "ubuntu:GNOME" and "Budgie:GNOME" both give gnome, while a name without a value of its own gives
// other.
TEST(DesktopSession, is_told_from_the_displays_and_the_desktops_names) {
  struct Case {
    const char* wayland;
    const char* x;
    const char* current_desktop;
    bool is_wayland;
    bool xwayland;
    Desktop desktop;
  };
  const Case cases[] = {
      {nullptr, ":0", "GNOME", false, false, Desktop::gnome},
      {"", ":0", nullptr, false, false, Desktop::other},
      {"wayland-0", ":0", "ubuntu:GNOME", true, true, Desktop::gnome},
      {"wayland-0", nullptr, "KDE", true, false, Desktop::kde},
      {"wayland-0", "", "sway", true, false, Desktop::sway},
      {"wayland-1", ":1", "Hyprland", true, true, Desktop::other},
      {"wayland-0", ":0", "Budgie:GNOME", true, true, Desktop::gnome},
      {"wayland-0", ":0", "", true, true, Desktop::other},
      {"wayland-0", ":0", "X-Cinnamon", true, true, Desktop::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current_desktop ? c.current_desktop : "(unset)");
    const platform::DesktopSession session = platform::desktop_session(c.wayland, c.x, c.current_desktop);
    EXPECT_EQ(session.wayland, c.is_wayland);
    EXPECT_EQ(session.xwayland, c.xwayland);
    EXPECT_EQ(session.desktop, c.desktop);
  }
}

// The rows fix an order of preference: the virtual keyboard wins even when a portal and XWayland
// are there too, the portal wins over XWayland, and XWayland counts only when it stands alone.
TEST(DesktopSession, keys_go_through_the_compositors_keyboard_else_the_portals_else_xwayland_alone) {
  using Layer = platform::WaylandKeystrokeLayer;
  struct Case {
    bool virtual_keyboard;
    bool portal;
    bool xwayland;
    Layer layer;
  };
  const Case cases[] = {
      {true, true, true, Layer::virtual_keyboard},         // sway, with a portal beside it
      {true, false, false, Layer::virtual_keyboard},       // sway without XWayland
      {false, true, true, Layer::remote_desktop_portal},   // GNOME, KDE Plasma
      {false, true, false, Layer::remote_desktop_portal},  // the same without XWayland
      {false, false, true, Layer::xwayland_only},          // an older GNOME: only XWayland windows
      {false, false, false, Layer::none},
  };
  for (const Case& c : cases) {
    // Names the failing row by its three flags run together, as in "falsetruetrue" for the GNOME
    // and KDE Plasma row.
    SCOPED_TRACE(testing::Message() << c.virtual_keyboard << c.portal << c.xwayland);
    EXPECT_EQ(platform::wayland_keystroke_layer(c.virtual_keyboard, c.portal, c.xwayland), c.layer);
  }
}

// A plain path stays bare, and one with a space, a quote or a dollar sign goes into single quotes,
// where a shell expands nothing, so $(reboot) stays text. A quote inside the path closes the
// quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
TEST(DesktopSession, the_command_to_bind_reads_back_as_the_program_with_toggle_in_a_shell) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/zidivar/zidivar", "/opt/zidivar/zidivar --toggle"},
      {"/home/ann/My Programs/zidivar", "'/home/ann/My Programs/zidivar' --toggle"},
      {"/home/ann/it's/zidivar", "'/home/ann/it'\\''s/zidivar' --toggle"},
      {"/tmp/$(reboot)/zidivar", "'/tmp/$(reboot)/zidivar' --toggle"},
  };
  for (const auto& [program, command] : cases) EXPECT_EQ(commands::toggle_command(program), command);
}

}  // namespace
}  // namespace zidivar_test
