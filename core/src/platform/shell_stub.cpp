/*
 * Ends the stub's event loop at once, with one warning and exit code 0.
 */
#include "platform/shell_stub.h"

#include "lib/log.h"

namespace zidivar_lib::platform {

int StubShell::run_event_loop() {
  log::warn("zidivar_lib", "start-up: this build has no windows yet, so it stops after start-up");
  return 0;
}

}  // namespace zidivar_lib::platform
