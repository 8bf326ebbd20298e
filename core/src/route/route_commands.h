#pragma once
// Routes for the main window: a page, optionally "#" and a card, queued in the
// one-slot PendingRoute and collected by the main window's page. Every
// surface that opens the main window at a page goes through navigate_to_route.
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatch.h"
#include "platform/shell.h"
#include "route/pending_route.h"

namespace zidivar_lib::route {

inline constexpr std::string_view navigate_event = "zidivar://navigate";
inline constexpr std::string_view route_target = "zidivar_lib::route";

enum class Route { home, history, about, zemopad, ai, prompts_card };

// What the page receives: its page name, and "#" and the card's id for a card.
std::string page_string(Route route);

// Hands the queued route to exactly one caller and clears it.
std::optional<std::string> take_pending_route(PendingRoute& pending);

// Any thread: queues the route (replacing an uncollected one), then on the
// main loop brings the main window forward and pokes every page.
void navigate_to_route(platform::App& app, Route route);

// The notes window's application mark: the main window on the RoroVer page.
void open_main_window(CommandContext& context);

}  // namespace zidivar_lib::route
