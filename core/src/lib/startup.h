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
#include "lib/invocation.h"
#include "lib/state_registry.h"
#include "platform/shell.h"
#include "shell_config/shell_config.h"
#include "updater/service.h"

namespace zidivar_lib {

enum class Plugin { single_instance, dialog, opener, updater, global_shortcut };
std::string_view plugin_name(Plugin plugin);

inline constexpr std::size_t config_thread_stack = 8388608;  // 8 MiB

// Carries every program command a page invokes to its owner; answers false
// when no command has that name (the shell then refuses it as not found).
using CommandDispatcher = std::function<bool(platform::App&, Invocation)>;

// What the shell calls back into. The shell calls each on the main thread,
// except `second_launch`, which may run on the single-instance thread.
struct ShellHandlers {
  CommandDispatcher dispatch;
  // Once, when the event loop is ready; an error stops the program.
  std::function<std::expected<void, std::string>(platform::App&)> setup;
  // Every event of every window; a close request may be turned into hiding.
  std::function<void(platform::App&, platform::Window&, platform::WindowEvent&)> window_event;
  std::function<void(platform::App&, platform::RunEvent)> run_event;
  // The program was started again: that launch's arguments and working folder.
  std::function<void(platform::App&, std::vector<std::string>, std::string)> second_launch;
  // The global-shortcut plugin's page operations, already admitted.
  std::function<void(platform::App&, Invocation)> global_shortcut_operation;
};

// What start-up needs of the application shell.
class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  virtual void add_plugin(Plugin plugin) = 0;
  virtual void set_handlers(ShellHandlers handlers) = 0;
  // The error is the shell's own text. A second launch ends the process here,
  // once the running instance has been told.
  virtual std::expected<void, std::string> build(StateRegistry& state, shell_config::ShellConfig config) = 0;
  // Runs until the application exits; answers the exit code.
  virtual int run_event_loop() = 0;
};

// What start-up reads of the machine; tests give their own.
struct StartupEnvironment {
  cpu_floor::CpuFeatures features = cpu_floor::detected_features();
  std::uint8_t (*translated)() = nullptr;  // the system's answer when null
  std::function<shell_config::ShellConfig()> build_config = [] { return shell_config::build_shell_config(); };
};

// Registers the 72 start-up objects, in their fixed order, with their initial values.
void register_startup_state(StateRegistry& state, updater::Feed feed);

// Every step up to the end of the event loop; answers the loop's exit code.
// Refusals and start-up failures end the process themselves (status 3 or 101).
int run_startup(ShellBuilder& shell, StateRegistry& state, ShellHandlers handlers, const StartupEnvironment& env);

// The program's entry, given the speech model built into the executable; never returns.
[[noreturn]] void run(std::span<const unsigned char> builtin_model);

}  // namespace zidivar_lib
