/*
 * Turns a trigger argument into one message to the running copy and an exit status for this
 * process. An empty answer means the caller should go on and start the program, which is how show
 * differs from the other two whenever no copy takes it.
 */
#include "app/launch_trigger.h"

#include <cstdio>

#include <fmt/format.h>

#include "platform/command_line.h"
#include "platform/single_instance.h"

namespace zidivar_lib {

std::optional<LaunchTrigger> launch_trigger(std::span<const std::string> args) {
  // Index 0 is the program's path. The first match wins, so "--show --toggle" is a show, and other
  // arguments are passed over.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--toggle") return LaunchTrigger::toggle;
    if (args[i] == "--cancel") return LaunchTrigger::cancel;
    if (args[i] == "--show") return LaunchTrigger::show;
  }
  return std::nullopt;
}

std::optional<int> send_launch_trigger(const std::vector<std::string>& args) {
  const auto trigger = launch_trigger(args);
  if (!trigger) return std::nullopt;
  const bool show = trigger == LaunchTrigger::show;
  const auto folder = platform::instance_folder();
  // --show with no copy to take it is a launch; the start-up says what fails.
  if (!folder && show) return std::nullopt;
  if (!folder) {
    std::fputs(fmt::format("ZidiVar cannot reach the running copy: {}\n", folder.error()).c_str(), stderr);
    return 1;
  }
  const platform::TriggerSent sent = platform::send_to_running_copy(*folder, {args, platform::working_folder()});
  switch (sent.outcome) {
    case platform::TriggerSent::Outcome::delivered: return 0;
    case platform::TriggerSent::Outcome::not_running:
      if (show) return std::nullopt;
      std::fputs(fmt::format("{}\n", trigger_not_running_text).c_str(), stderr);
      return 1;
    case platform::TriggerSent::Outcome::unanswered:
      if (show) return std::nullopt;
      std::fputs(fmt::format("ZidiVar is running but did not take the command ({}).\n", sent.detail).c_str(), stderr);
      return 1;
  }
  // Reached only by an outcome outside the three cases, which then counts as a failure.
  return 1;
}

}  // namespace zidivar_lib
