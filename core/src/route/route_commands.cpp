#include "route/route_commands.h"

#include "platform/app_access.h"
#include "lib/log.h"
#include "tray/main_window.h"

namespace zidivar_lib::route {

std::string page_string(Route route) {
  switch (route) {
    case Route::home: return "home";
    case Route::history: return "history";
    case Route::about: return "about";
    case Route::zemopad: return "rorover";
    case Route::ai: return "ai";
    case Route::prompts_card: return "ai#prompts-section";
  }
  return "home";
}

std::optional<std::string> take_pending_route(PendingRoute& pending) {
  return pending.with([](std::optional<std::string>& slot) { return std::exchange(slot, std::nullopt); });
}

void navigate_to_route(platform::App& app, Route route) {
  app.state().state<PendingRoute>().set(page_string(route));
  // Window work belongs to the main loop; from the main thread it runs now.
  const bool posted = app.post([&app] {
    tray::show_main_window(app);
    if (auto sent = app.emit(navigate_event, nullptr); !sent) {
      log::warn(route_target, "route: could not tell the window to navigate ({}); it is still queued", sent.error());
    }
  });
  if (!posted) {
    log::warn(route_target, "route: could not tell the window to navigate ({}); it is still queued",
              "the event loop is not running");
  }
}

void open_main_window(CommandContext& context) {
  if (platform::App* app = command_app()) {
    navigate_to_route(*app, Route::zemopad);
    return;
  }
  // Without a shell there is no window to bring forward; the route still
  // waits for the page.
  context.state.state<PendingRoute>().set(page_string(Route::zemopad));
}

}  // namespace zidivar_lib::route
