#include "app/run_events.h"

#include "lib/log.h"
#include "tray/main_window.h"
#include "app/window_events.h"

namespace zidivar_lib {

void on_run_event(platform::App& app, platform::RunEvent event, const ExitSteps& steps) {
  switch (event) {
    case platform::RunEvent::exit: {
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

}  // namespace zidivar_lib
