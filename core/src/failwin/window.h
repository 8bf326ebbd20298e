#pragma once
// The recovery window: the card of the pending notice beside the pill, shown
// only while the machine is idle and raised once per notice. The core decides
// whether it shows, where it sits and how big it is; its page paints the card
// and forwards the user's presses.
#include <optional>
#include <string>
#include <string_view>

#include "failwin/card.h"
#include "lib/dispatch.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::failwin {

// Makes the window match the notice and the machine's state. Any thread: the
// work is posted to the main thread (run at once there), so no caller waits
// on it while holding a gate or lock.
void reconcile_failure_window(platform::App& app, bool hide_only);

// The end of a session: under the start gate, so it is ordered against starts
// and stops of dictations, a reconcile that may raise the card. Main thread.
void reconsider_failure_window(platform::App& app);

// Hides the window when it exists; the notice and what was presented stay. Any thread.
void hide_failure_window(platform::App& app);

// Places the window for a card `height` logical pixels tall. Main thread.
platform::ShellResult<> place_failure_window(platform::App& app, double height);

// Keeps a card on screen beside the pill after the pill moved. Main thread.
void move_failure_window_with_pill(platform::App& app);

// The commands.
nlohmann::ordered_json get_failure_card(CommandContext& context);
// `row` names the card whose words the page measured.
void resize_failure_window(CommandContext& context, double height, std::optional<std::string> row);
void dismiss_failure_window(CommandContext& context);

}  // namespace zidivar_lib::failwin
