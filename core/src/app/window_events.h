#pragma once
// What the program does with its windows' events: a close request on the
// main, help or notes window hides the window instead, and the main window's
// shape (maximised or not) is remembered as the setting main_window_mode.
#include <functional>
#include <string_view>

#include "lib/state_registry.h"
#include "platform/shell.h"
#include "settings/state.h"

namespace zidivar_lib {

// Writes the settings file with the state's current values.
using PersistSettings = std::function<void(StateRegistry&)>;

enum class WindowModeNow { maximized, normal, unreadable };

// "Auto", "Normal", "Maximized".
std::string_view window_mode_label(settings::MainWindowMode mode);

// Main thread.
WindowModeNow main_window_mode_now(platform::App& app);
void remember_window_mode(platform::App& app, settings::MainWindowMode mode, const PersistSettings& persist);
void record_main_window_mode(platform::App& app, const PersistSettings& persist);
void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event,
                     const PersistSettings& persist);

}  // namespace zidivar_lib
