#pragma once
// Alerts shown before any window exists: a message dialog when a display is
// there, standard error otherwise. Both wait until the user dismisses them.
#include <string>

namespace zidivar_lib::platform {

// Writes the text and a line end to standard error, then shows it as a critical alert.
void show_critical_alert(const std::string& text);

// Shows the text as a warning alert; writes nothing to standard error itself.
void show_warning_alert(const std::string& text);

}  // namespace zidivar_lib::platform
