#pragma once
// What is in front now, in the session's words: another program by its name,
// the pill, one of this program's windows, the desktop's panels, or unknown;
// the window record the logs and reports print; and the window reference the
// target check compares. The set-up installs the desktop's foreground layer
// and names this program's own windows; with no layer, or where the layer
// cannot tell, everything in front is unknown and its window "not recorded".
#include <cstdint>
#include <memory>
#include <optional>

#include "session_open/capture.h"

namespace zidivar_lib::platform {
class Foreground;
}

namespace zidivar_lib::session_open {

struct SeenForeground {
  AppIdentity app;
  WindowIdentity window;
  // Only when the window, its frame and its process are known, or the desktop
  // names windows without processes (Wayland) and the numbers alone suffice.
  std::optional<WindowReference> reference;
};

// This program's windows that the delivery gate tells apart, by the X
// server's numbers; any other window of this process is "another ZidiVar window".
struct OwnWindows {
  std::optional<std::uint64_t> pill;
  std::optional<std::uint64_t> notes;  // the one window of ours a dictation may type into
  std::optional<std::uint64_t> main;
  // The recovery card beside the pill: it shows only after a dictation ended
  // and takes the keyboard, so a dictation started while it is in front aims,
  // as from the pill, at the application used before it.
  std::optional<std::uint64_t> recovery;
};

void install_foreground(std::shared_ptr<platform::Foreground> layer);
void set_own_windows(OwnWindows windows);
OwnWindows own_windows();

// Whether the desktop can say which application is in front.
bool can_tell_foreground();

// Reads the foreground now; another application seen in front also becomes
// the last external application.
SeenForeground foreground_now();

}  // namespace zidivar_lib::session_open
