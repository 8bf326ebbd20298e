#pragma once
// Command-line triggers, for desktops where no system-wide chord reaches the
// program (Wayland without the shortcut portal): the user binds a key to
// `zidivar --toggle` in the desktop's own keyboard settings. `--toggle` acts
// as a press of the dictation chord, `--cancel` as the tray's "Cancel
// dictation", `--show` as a second launch. A trigger travels to the running
// copy over the single-instance socket before any model loads; --toggle and
// --cancel never start a copy of their own.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib {

enum class LaunchTrigger { toggle, cancel, show };

// The first trigger among a launch's arguments (the program's path first).
std::optional<LaunchTrigger> launch_trigger(std::span<const std::string> args);

// What a trigger process says when no copy takes it.
inline constexpr std::string_view trigger_not_running_text =
    "ZidiVar is not running, so there is no dictation to start or stop. Start ZidiVar first.";

// For a --toggle or --cancel launch: hands it to the running copy, says on
// standard error when none takes it, and answers the exit status (0 once the
// running copy took it). --show likewise, except that with no copy to take it
// the launch starts the program. Nothing for any other launch, which starts as
// usual.
std::optional<int> send_launch_trigger(const std::vector<std::string>& args);

}  // namespace zidivar_lib
