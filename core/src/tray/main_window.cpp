/*
 * Brings the main window forward by running three window calls from a table, so that one loop
 * reports their failures alike.
 */
#include "tray/main_window.h"

#include <utility>

#include "lib/log.h"

namespace zidivar_lib::tray {

void show_main_window(platform::App& app) {
  constexpr std::string_view target = "zidivar_lib::tray";
  platform::Window* main = app.window("main");
  if (main == nullptr) {
    log::warn(target, "show_main_window: no window labelled '{}'", "main");
    return;
  }
  // The order matters: the window is restored and made visible before it asks for focus, which a
  // hidden window cannot hold.
  const std::pair<const char*, platform::ShellResult<> (platform::Window::*)()> steps[] = {
      {"unminimize", &platform::Window::unminimize},
      {"show", &platform::Window::show},
      {"set_focus", &platform::Window::set_focus},
  };
  for (const auto& [name, step] : steps) {
    if (auto done = (main->*step)(); !done) log::warn(target, "show_main_window: {} failed: {}", name, done.error());
  }
}

}  // namespace zidivar_lib::tray
