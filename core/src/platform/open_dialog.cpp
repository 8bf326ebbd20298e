/*
 * Keeps the installed open and save dialogs in two independent slots; getters hand out shared
 * ownership, so a dialog in use outlives its replacement.
 */
#include "platform/open_dialog.h"

#include "platform/installed.h"
#include "platform/save_dialog.h"

namespace zidivar_lib::platform {
namespace {

Installed<OpenDialog> g_open;
Installed<SaveDialog> g_save;

}  // namespace

void set_open_dialog(std::shared_ptr<OpenDialog> dialog) { g_open.set(std::move(dialog)); }
std::shared_ptr<OpenDialog> installed_open_dialog() { return g_open.get(); }

void set_save_dialog(std::shared_ptr<SaveDialog> dialog) { g_save.set(std::move(dialog)); }
std::shared_ptr<SaveDialog> installed_save_dialog() { return g_save.get(); }

}  // namespace zidivar_lib::platform
