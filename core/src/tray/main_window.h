#pragma once
// Bringing the main window forward, for the tray, the routes, a second launch
// and the application's reopen event.
#include "platform/shell.h"

namespace zidivar_lib::tray {

// Un-minimises, shows and focuses the window "main"; each failed step is
// logged and the next one still tried. Main thread.
void show_main_window(platform::App& app);

}  // namespace zidivar_lib::tray
