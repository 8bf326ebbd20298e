#include "commands/registration.h"

#include "lib/build_identity.h"

namespace zidivar_lib::commands {

void register_commands(Dispatcher& commands) {
  // Build identity and features: fixed at build time, answered at once.
  commands.add<"get_app_version">(&get_app_version);
  commands.add<"get_build_id">(&get_build_id);
  commands.add<"get_build_features">(&get_build_features);
}

}  // namespace zidivar_lib::commands
