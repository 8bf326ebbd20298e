#pragma once
// The process entry: checks the processor, starts logging, assembles the
// application shell with its plugins, shared state and handlers, builds the
// shell configuration on a large-stack thread, then runs the event loop.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "cpu_floor/cpu_floor.h"
#include "lib/state_registry.h"
#include "shell_config/shell_config.h"
#include "updater/service.h"

namespace zidivar_lib {

enum class Plugin { single_instance, dialog, opener, updater, global_shortcut };
std::string_view plugin_name(Plugin plugin);

inline constexpr std::size_t config_thread_stack = 8388608;  // 8 MiB

// What the shell calls back into; the owners fill these in as they arrive.
struct ShellHandlers {
  std::function<void()> setup_hook;  // once the event loop is ready
};

// What start-up needs of the application shell.
class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  virtual void add_plugin(Plugin plugin) = 0;
  virtual void set_handlers(ShellHandlers handlers) = 0;
  // The error is the shell's own text.
  virtual std::expected<void, std::string> build(StateRegistry& state, shell_config::ShellConfig config) = 0;
  // Runs until the application exits; answers the exit code.
  virtual int run_event_loop() = 0;
};

// What start-up reads of the machine; tests give their own.
struct StartupEnvironment {
  cpu_floor::CpuFeatures features = cpu_floor::detected_features();
  std::uint8_t (*translated)() = nullptr;  // the system's answer when null
  std::function<shell_config::ShellConfig()> build_config = shell_config::build_shell_config;
};

// Registers the 72 start-up objects, in their fixed order, with their initial values.
void register_startup_state(StateRegistry& state, updater::Feed feed);

// Every step up to the end of the event loop; answers the loop's exit code.
// Refusals and start-up failures end the process themselves (status 3 or 101).
int run_startup(ShellBuilder& shell, StateRegistry& state, const StartupEnvironment& env = {});

// The program's entry; never returns.
[[noreturn]] void run();

}  // namespace zidivar_lib
