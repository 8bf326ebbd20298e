#pragma once
// The process entry: checks the processor, starts logging, assembles the
// application shell with its plugins, shared state and handlers, builds the
// shell configuration on a large-stack thread, then runs the event loop.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_floor/cpu_floor.h"
#include "lib/state_registry.h"
#include "platform/shell.h"
#include "platform/shell_builder.h"
#include "shell_config/shell_config.h"
#include "updater/service.h"

namespace zidivar_lib {

inline constexpr std::size_t config_thread_stack = 8388608;  // 8 MiB

// What start-up reads of the machine; tests give their own.
struct StartupEnvironment {
  cpu_floor::CpuFeatures features = cpu_floor::detected_features();
  std::uint8_t (*translated)() = nullptr;  // the system's answer when null
  std::function<shell_config::ShellConfig()> build_config = [] { return shell_config::build_shell_config(); };
  // Starts the speech model's load once logging runs, before the shell and its windows.
  std::function<void()> begin_model_load;
  // Steps 1 to 3 and the model load ran already, before the program library was loaded.
  bool early_steps_done = false;
};

// Registers the 72 start-up objects, in their fixed order, with their initial values.
void register_startup_state(StateRegistry& state, updater::Feed feed);

// Every step up to the end of the event loop; answers the loop's exit code.
// Refusals and start-up failures end the process themselves (status 3 or 101).
int run_startup(ShellBuilder& shell, StateRegistry& state, ShellHandlers handlers, const StartupEnvironment& env);

struct EarlyStart;
// The program from the early start on: the executable's model load, its host
// and the speech model built into it; never returns.
[[noreturn]] void run(EarlyStart early);

}  // namespace zidivar_lib
