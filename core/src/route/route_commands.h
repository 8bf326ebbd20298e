#pragma once
// Routes for the main window: a page, optionally "#" and a card, queued in the
// one-slot PendingRoute and collected by the main window's page.
#include <optional>
#include <string>

#include "lib/dispatch.h"
#include "platform/shell.h"
#include "route/pending_route.h"

namespace zidivar_lib::route {

inline constexpr std::string_view navigate_event = "zidivar://navigate";
inline constexpr std::string_view rorover_route = "rorover";

// Hands the queued route to exactly one caller and clears it.
std::optional<std::string> take_pending_route(PendingRoute& pending);

// Un-minimises, shows and focuses the main window; each failure is logged.
void show_main_window(platform::App& app);

// Queues the route, brings the main window forward and pokes its page.
void navigate_to_route(platform::App& app, std::string route);

// The notes window's application mark: the main window on the RoroVer page.
void open_main_window(CommandContext& context);

}  // namespace zidivar_lib::route
