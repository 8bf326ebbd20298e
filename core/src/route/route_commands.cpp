#include "route/route_commands.h"

#include "platform/app_access.h"
#include "lib/log.h"

namespace zidivar_lib::route {
namespace {
constexpr std::string_view target = "zidivar_lib::route";
}  // namespace

std::optional<std::string> take_pending_route(PendingRoute& pending) {
  return pending.with([](std::optional<std::string>& slot) {
    std::optional<std::string> taken = std::move(slot);
    slot.reset();
    return taken;
  });
}

void show_main_window(platform::App& app) {
  platform::Window* window = app.window("main");
  if (window == nullptr) {
    log::warn(target, "show_main_window: no window labelled 'main'");
    return;
  }
  if (auto done = window->unminimize(); !done) log::warn(target, "show_main_window: unminimize failed {}", done.error());
  if (auto done = window->show(); !done) log::warn(target, "show_main_window: show failed {}", done.error());
  if (auto done = window->set_focus(); !done) log::warn(target, "show_main_window: set_focus failed {}", done.error());
}

void navigate_to_route(platform::App& app, std::string route) {
  app.state().state<PendingRoute>().set(std::move(route));
  show_main_window(app);
  if (auto sent = app.emit(navigate_event, nullptr); !sent) {
    log::warn(target, "navigate: the event could not be sent {}", sent.error());
  }
}

void open_main_window(CommandContext& context) {
  if (platform::App* app = command_app()) {
    navigate_to_route(*app, std::string(rorover_route));
    return;
  }
  // Without a shell there is no window to bring forward; the route still
  // waits for the page.
  context.state.state<PendingRoute>().set(std::string(rorover_route));
}

}  // namespace zidivar_lib::route
