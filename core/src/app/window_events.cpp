/*
 * Keeps the remembered mode of the main window in step with what the user does to it, and turns
 * closing into hiding for some windows. A resize goes through follow_main_window_shape, which
 * compares with the last shape seen; a close request goes through record_main_window_mode, which
 * looks at the stored setting instead. Both end in remember_window_mode, which stores and persists
 * only a real change.
 */
#include "app/window_events.h"

#include <string>

#include "lib/log.h"

namespace zidivar_lib {
namespace {

constexpr std::string_view target = "zidivar_lib";

// A window with another label keeps its normal close, because on_window_event then returns without
// setting prevent_close.
bool hides_on_close(std::string_view label) { return label == "main" || label == "help" || label == "notes"; }

void follow_main_window_shape(platform::App& app, const PersistSettings& persist) {
  const WindowModeNow now = main_window_mode_now(app);
  // Leaves the last shape untouched, so maximised, minimised, maximised again counts as no change.
  if (now == WindowModeNow::unreadable) return;
  const auto shape = now == WindowModeNow::maximized ? settings::WindowShape::maximized : settings::WindowShape::normal;
  // Stores the new shape and takes out the old one in a single step; an empty old value means none
  // was recorded yet.
  const auto old = app.state().state<settings::LastWindowShape>().with([&](std::optional<settings::WindowShape>& s) {
    return std::exchange(s, shape);
  });
  // The first readable shape after start is only recorded.
  if (old && *old != shape) {
    remember_window_mode(app,
                         shape == settings::WindowShape::maximized ? settings::MainWindowMode::maximized
                                                                   : settings::MainWindowMode::normal,
                         persist);
  }
}

}  // namespace

std::string_view window_mode_label(settings::MainWindowMode mode) {
  switch (mode) {
    case settings::MainWindowMode::auto_: return "Auto";
    case settings::MainWindowMode::normal: return "Normal";
    case settings::MainWindowMode::maximized: return "Maximized";
  }
  // Reached only by a value outside the three enumerators.
  return "Auto";
}

WindowModeNow main_window_mode_now(platform::App& app) {
  platform::Window* main = app.window("main");
  if (main == nullptr) return WindowModeNow::unreadable;
  const auto minimized = main->is_minimized();
  // A minimised window gives no shape, so it is not mistaken for a normal one; a failed query is
  // treated the same way.
  if (!minimized || *minimized) return WindowModeNow::unreadable;
  const auto maximized = main->is_maximized();
  if (!maximized) return WindowModeNow::unreadable;
  return *maximized ? WindowModeNow::maximized : WindowModeNow::normal;
}

void remember_window_mode(platform::App& app, settings::MainWindowMode mode, const PersistSettings& persist) {
  // Comparing and storing happen inside one access. Persisting waits until that access is over,
  // because the writer is given the same registry.
  const bool changed = app.state().state<settings::MainWindowModeState>().with([&](settings::MainWindowMode& stored) {
    if (stored == mode) return false;
    stored = mode;
    return true;
  });
  if (!changed) return;
  log::info(target, "window mode: remembering {}", window_mode_label(mode));
  // With an empty writer the change stays in memory only.
  if (persist) persist(app.state());
}

void record_main_window_mode(platform::App& app, const PersistSettings& persist) {
  const WindowModeNow now = main_window_mode_now(app);
  if (now == WindowModeNow::unreadable) {
    log::debug(target, "window mode: the window's state is not readable now — not recorded");
    return;
  }
  // The stored mode matters only for a maximised window: normal becomes maximized, while auto and
  // maximized are passed back unchanged and so cause no write. A normal window turns even a stored
  // auto into normal.
  const settings::MainWindowMode stored = app.state().state<settings::MainWindowModeState>().get();
  if (now == WindowModeNow::normal) {
    remember_window_mode(app, settings::MainWindowMode::normal, persist);
  } else {
    // A stored auto stays auto while the window is maximised.
    remember_window_mode(
        app, stored == settings::MainWindowMode::normal ? settings::MainWindowMode::maximized : stored, persist);
  }
}

void on_window_event(platform::App& app, platform::Window& window, platform::WindowEvent& event,
                     const PersistSettings& persist) {
  switch (event.kind) {
    case platform::WindowEventKind::resized:
      if (window.label() == "main") follow_main_window_shape(app, persist);
      return;
    case platform::WindowEventKind::close_requested: {
      if (!hides_on_close(window.label())) return;
      log::debug(target, "{} window close requested — hiding instead", window.label());
      // Recorded before the hide, while the window still has its shape on screen.
      if (window.label() == "main") record_main_window_mode(app, persist);
      if (auto hidden = window.hide(); !hidden) {
        log::warn(target, "{} window hide failed, staying on screen: {}", window.label(), hidden.error());
      }
      // Set even when the hide failed, so the window then stays open instead of closing.
      event.prevent_close = true;
      return;
    }
    default:
      return;
  }
}

}  // namespace zidivar_lib
