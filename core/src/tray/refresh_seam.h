#pragma once
// Rebuilding the tray menu, as the setting writers ask for it. The tray
// installs its builder once it has an icon; until then there is no menu to
// rebuild and the request does nothing.
#include <functional>

#include "lib/state_registry.h"

namespace zidivar_lib::tray {

using MenuRefresher = std::function<void(StateRegistry& state)>;

// Replaces the builder; an empty one drops requests again.
void set_menu_refresher(MenuRefresher refresher);
bool menu_refresher_installed();

// Rebuilds the whole menu from the current state; the tray logs its own failures.
void refresh_tray_menu(StateRegistry& state);

}  // namespace zidivar_lib::tray
