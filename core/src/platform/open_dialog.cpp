#include "platform/open_dialog.h"

#include <mutex>

namespace zidivar_lib::platform {
namespace {

std::mutex g_mutex;
std::shared_ptr<OpenDialog> g_dialog;

}  // namespace

void set_open_dialog(std::shared_ptr<OpenDialog> dialog) {
  std::lock_guard guard(g_mutex);
  g_dialog = std::move(dialog);
}

std::shared_ptr<OpenDialog> installed_open_dialog() {
  std::lock_guard guard(g_mutex);
  return g_dialog;
}

}  // namespace zidivar_lib::platform
