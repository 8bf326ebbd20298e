/*
 * Reacts to the shell's run events and to a further launch of the program. Exit runs the given
 * ExitSteps in order on the calling thread, and reopen shows the main window. A second launch has
 * its arguments read by launch_trigger first: a toggle or cancel goes straight to the dictation
 * machine, while a plain launch posts the window work to the main thread.
 */
#include "app/run_events.h"

#include "app/launch_trigger.h"
#include "lib/log.h"
#include "machine/trigger.h"
#include "tray/main_window.h"
#include "app/window_events.h"

namespace zidivar_lib {

void on_run_event(platform::App& app, platform::RunEvent event, const ExitSteps& steps) {
  switch (event) {
    case platform::RunEvent::exit: {
      // Calling an empty std::function throws, so an unset step is skipped and the later ones
      // still run.
      if (steps.restore_clipboard_before_exit) steps.restore_clipboard_before_exit();
      if (steps.put_back_typing_keys) steps.put_back_typing_keys();
      auto& history = app.state().state<history::History>();
      if (steps.history_save) steps.history_save(history);
      return;
    }
    case platform::RunEvent::reopen:
      tray::show_main_window(app);
      return;
    case platform::RunEvent::ready:
      return;
  }
}

void raise_existing_window(platform::App& app, std::vector<std::string>, std::string) {
  // All window work happens on the main thread.
  if (!app.post([&app] { tray::show_main_window(app); })) {
    log::warn("zidivar_lib", "single-instance: could not raise the existing window: {}", "the event loop is not running");
  }
}

void on_second_launch(platform::App& app, std::vector<std::string> args, std::string cwd) {
  // Arguments without a trigger give an empty optional, which counts as show.
  switch (launch_trigger(args).value_or(LaunchTrigger::show)) {
    case LaunchTrigger::toggle:
      log::info("zidivar_lib", "single-instance: --toggle from the command line, as the dictation chord's press");
      return machine::trigger_dictation(app);
    case LaunchTrigger::cancel:
      log::info("zidivar_lib", "single-instance: --cancel from the command line");
      return machine::cancel_listening(app, "command line", machine::SessionCheck::unchecked());
    case LaunchTrigger::show: return raise_existing_window(app, std::move(args), std::move(cwd));
  }
}

}  // namespace zidivar_lib
