#pragma once
// The shell's application-level events and a second launch of the program.
#include <functional>
#include <string>
#include <vector>

#include "history/state.h"
#include "platform/shell.h"

namespace zidivar_lib {

// The work done as the program exits, in this order; their owners fill them in.
struct ExitSteps {
  // Waits a bounded time for a paste in flight, then puts the user's clipboard back.
  std::function<void()> restore_clipboard_before_exit;
  // Puts back the keys typing bound to characters.
  std::function<void()> put_back_typing_keys;
  // Writes the history once more when transcripts are kept.
  std::function<void(history::History&)> history_save;
};

// Main thread. On exit: the clipboard, the typing keys, then the history. On reopen: the main window.
void on_run_event(platform::App& app, platform::RunEvent event, const ExitSteps& steps);

// Another launch of the program asked this one to come forward; may run on
// the single-instance thread. The arguments and the folder are not used.
void raise_existing_window(platform::App& app, std::vector<std::string> args, std::string cwd);

// The single-instance facility's callback: a command-line trigger
// (app/launch_trigger.h) acts on the dictation; any other launch raises the
// window as above. May run on the single-instance thread.
void on_second_launch(platform::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace zidivar_lib
