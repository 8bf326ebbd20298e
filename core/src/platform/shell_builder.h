#pragma once
// What start-up needs of the application shell: its plugins, the handlers it
// calls back into, and building and running it. The GTK shell implements it;
// tests give their own.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/invocation.h"
#include "lib/state_registry.h"
#include "platform/shell.h"
#include "shell_config/shell_config.h"

namespace zidivar_lib {

enum class Plugin { single_instance, dialog, opener, updater, global_shortcut };
inline std::string_view plugin_name(Plugin plugin) {
  switch (plugin) {
    case Plugin::single_instance: return "single-instance";
    case Plugin::dialog: return "dialog";
    case Plugin::opener: return "opener";
    case Plugin::updater: return "updater";
    case Plugin::global_shortcut: return "global-shortcut";
  }
  return "unknown";
}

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
  // The error is the shell's own text. For a second launch, once the running
  // instance has been told, run_event_loop answers its exit code at once.
  virtual std::expected<void, std::string> build(StateRegistry& state, shell_config::ShellConfig config) = 0;
  // Runs until the application exits; answers the exit code.
  virtual int run_event_loop() = 0;
};

}  // namespace zidivar_lib
