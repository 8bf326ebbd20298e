// The program library's entry, found by name by the executable.
#include "app/early_start.h"
#include "app/startup.h"

extern "C" __attribute__((visibility("default"))) int zidivar_program_entry(zidivar_lib::EarlyStart* early) {
  zidivar_lib::run(std::move(*early));
}
