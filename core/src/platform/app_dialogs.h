#pragma once
// The core's open and save dialogs answered by the running shell's own.
#include "platform/shell.h"

namespace zidivar_lib::platform {

// Installs both for the rest of the process; `app` must outlive it.
void install_app_dialogs(App& app);

}  // namespace zidivar_lib::platform
