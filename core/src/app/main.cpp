// The executable: the early start, then the rest of the program from its library.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/early_start.h"
#include "app/launch_trigger.h"
#include "app/program_library.h"
#include "diag/diag.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "platform/alert.h"
#include "platform/command_line.h"
#include "program_library_id.h"
#include "transcribe/builtin_model.h"
#include "transcribe/transcriber.h"

int main() {
  using namespace zidivar_lib;
  // A trigger for the running copy loads no model and opens no window.
  if (const auto status = send_launch_trigger(platform::command_line_arguments())) return *status;
  // The load runs while the dynamic linker brings in the shell's libraries.
  EarlyStart early = begin_early_start(transcribe::builtin_model_image());
  const auto library = library_beside_executable(program_library::file_name);
  const auto entry = library ? open_program_library(*library, program_library::build_id)
                             : std::expected<ProgramEntry, std::string>(std::unexpected(library.error()));
  if (!entry) {
    // No window can say it: the shell is what failed to load.
    log::error("zidivar_lib", "start-up: {}", entry.error());
    platform::show_critical_alert("ZidiVar cannot start: " + entry.error());
    // The load may still run: it did not crash, and no destructor may run under it.
    transcribe::forget_unfinished_load();
    (void)diag::drain_diagnostic_log(std::chrono::seconds(1));
    std::fflush(nullptr);
    std::_Exit(panic_exit_status);
  }
  return (*entry)(&early);
}
