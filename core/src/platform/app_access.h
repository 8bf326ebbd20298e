#pragma once
// The running application, for the few commands that show or move a window.
// The set-up hook installs it once the windows exist; before that (and in a
// process without a shell) there is none.
#include "platform/shell.h"

namespace zidivar_lib {

void set_command_app(platform::App* app);
platform::App* command_app();

}  // namespace zidivar_lib
