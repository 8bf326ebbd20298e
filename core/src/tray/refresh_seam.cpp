#include "tray/refresh_seam.h"

#include <memory>
#include <mutex>

namespace zidivar_lib::tray {
namespace {

std::mutex g_mutex;
std::shared_ptr<const MenuRefresher> g_refresher;

}  // namespace

void set_menu_refresher(MenuRefresher refresher) {
  auto installed = refresher ? std::make_shared<const MenuRefresher>(std::move(refresher)) : nullptr;
  std::lock_guard guard(g_mutex);
  g_refresher = std::move(installed);
}

void refresh_tray_menu(StateRegistry& state) {
  std::shared_ptr<const MenuRefresher> refresher;
  {
    std::lock_guard guard(g_mutex);
    refresher = g_refresher;
  }
  if (refresher) (*refresher)(state);
}

}  // namespace zidivar_lib::tray
