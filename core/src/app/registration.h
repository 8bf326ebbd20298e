#pragma once
// Every command whose owner's operation exists, registered with the
// dispatcher. A command of the table that is not registered here answers
// "Command {name} not found", as an unknown name does.
#include "lib/dispatch.h"

namespace zidivar_lib::commands {

void register_commands(Dispatcher& commands);

}  // namespace zidivar_lib::commands
