// The program's entry: the real shell, the command dispatcher and the handlers
// that exist so far.
#include <cstdlib>
#include <memory>

#include "commands/registration.h"
#include "history/saver.h"
#include "lib/dispatch.h"
#include "lib/run_events.h"
#include "lib/runtime.h"
#include "lib/setup.h"
#include "lib/startup.h"
#include "lib/threads.h"
#include "lib/window_events.h"
#include "platform/app_dialogs.h"
#include "platform/gtk_shell.h"
#include "platform/paths.h"

namespace zidivar_lib {

void run() {
  set_current_thread_name("main");
  mark_main_thread();
  // Shared state lives as long as the process.
  static StateRegistry state;

  platform::GtkShellOptions options;
  if (auto data = platform::data_dir_from_environment()) options.web_data_dir = *data / "webview";
  // Never destroyed: the process ends with them, and tearing WebKit or the
  // runtime's threads down during exit can only add a crash or a hang.
  auto& shell = *std::make_unique<platform::GtkShell>(std::move(options)).release();
  auto& runtime = *std::make_unique<Runtime>().release();
  auto& dispatcher = *std::make_unique<Dispatcher>(state, runtime).release();
  commands::register_commands(dispatcher);

  const ExitSteps exit_steps{
      .restore_clipboard_before_exit = {},
      .history_save = [](history::History&) { history::history_save(state); },
  };
  ShellHandlers handlers{
      .dispatch = [&dispatcher](platform::App&, Invocation invocation) {
        return dispatcher.dispatch_command(std::move(invocation));
      },
      .setup =
          [steps = default_setup_steps()](platform::App& app) {
            platform::install_app_dialogs(app);
            return setup_app(app, steps);
          },
      .window_event = [](platform::App& app, platform::Window& window,
                         platform::WindowEvent& event) { on_window_event(app, window, event, PersistSettings{}); },
      .run_event = [exit_steps](platform::App& app, platform::RunEvent event) { on_run_event(app, event, exit_steps); },
      .second_launch = raise_existing_window,
      .global_shortcut_operation = {},
  };
  std::exit(run_startup(shell, state, std::move(handlers), StartupEnvironment{}));
}

}  // namespace zidivar_lib
