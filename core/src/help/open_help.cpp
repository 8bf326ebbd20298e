/*
 * Brings the help window up and then scrolls its page by script. The topic is checked against the
 * fixed table before the window is touched, so a refused topic changes nothing on screen. Failing
 * to show the window ends the call with an error, while failures to unminimize, focus or scroll
 * are only logged.
 */
#include "help/open_help.h"

#include <fmt/format.h>

#include "platform/app_access.h"
#include "lib/log.h"

namespace zidivar_lib::help {
namespace {

constexpr std::string_view help_label = "help";

// Exact, case-sensitive match. The returned pointer stays valid because it points into the
// constant table.
const HelpTopic* find_topic(std::string_view topic) {
  for (const auto& entry : HELP_TOPICS)
    if (entry.topic == topic) return &entry;
  return nullptr;
}

}  // namespace

std::expected<void, std::string> open_help_in(platform::App* app, const std::optional<std::string>& topic) {
  const HelpTopic* section = nullptr;
  if (topic) {
    section = find_topic(*topic);
    if (section == nullptr) {
      log::warn(commands_target, "open_help: refused a topic that is not in HELP_TOPICS");
      return std::unexpected(std::string("unknown help topic"));
    }
  }
  platform::Window* window = app ? app->window(help_label) : nullptr;
  if (window == nullptr) {
    log::warn(commands_target, "open_help: no window labelled '{}'", help_label);
    return std::unexpected(std::string("the help window is not available"));
  }
  if (auto done = window->unminimize(); !done) log::warn(commands_target, "open_help: unminimize failed {}", done.error());
  if (auto done = window->show(); !done) {
    log::warn(commands_target, "open_help: show failed {}", done.error());
    return std::unexpected(std::string("the help window could not be opened"));
  }
  if (auto done = window->set_focus(); !done) log::warn(commands_target, "open_help: set_focus failed {}", done.error());
  // show can report success while the window stays minimized, so the state is read back: a
  // confirmed minimized window is an error, an unanswered query is not.
  if (auto minimized = window->is_minimized(); !minimized) {
    log::warn(commands_target, "open_help: could not confirm the window is on screen {}", minimized.error());
  } else if (*minimized) {
    log::warn(commands_target, "open_help: the help window is still minimized after show");
    return std::unexpected(std::string("the help window could not be opened"));
  }
  // The element id comes from the table, never from the page's argument.
  const std::string script =
      section ? fmt::format("document.getElementById('{}')?.scrollIntoView({{ block: 'start' }});", section->element_id)
              : std::string("window.scrollTo(0, 0);");
  // The window is already up by now, so a script that fails to run does not turn the call into a
  // failure.
  if (auto ran = window->run_script(script); !ran) {
    log::warn(commands_target, "open_help: could not position the page {}", ran.error());
  }
  return {};
}

std::expected<void, std::string> open_help(std::optional<std::string> topic) {
  return open_help_in(command_app(), topic);
}

}  // namespace zidivar_lib::help
