/*
 * Forwards a rebuild request to the installed refresher, fetched afresh for each call; with none
 * current, the request returns without doing anything.
 */
#include "tray/refresh_seam.h"

#include "lib/seam.h"

namespace zidivar_lib::tray {
namespace {

Seam<MenuRefresher> g_refresher;

}  // namespace

void set_menu_refresher(MenuRefresher refresher) { g_refresher.install(std::move(refresher)); }

void refresh_tray_menu(StateRegistry& state) {
  if (const auto refresher = g_refresher.current()) (*refresher)(state);
}

bool menu_refresher_installed() { return g_refresher.current() != nullptr; }

}  // namespace zidivar_lib::tray
