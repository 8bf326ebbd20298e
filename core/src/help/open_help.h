#pragma once
// Shows the help window, scrolled to one of its fixed sections or to the top.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatch.h"
#include "platform/shell.h"

namespace zidivar_lib::help {

struct HelpTopic {
  std::string_view topic;
  std::string_view element_id;
};

inline constexpr std::array<HelpTopic, 5> HELP_TOPICS{{
    {"whats-new", "help-whats-new"},
    {"shortcuts", "help-shortcuts"},
    {"microphone", "help-microphone"},
    {"languages", "help-languages"},
    {"support", "help-support"},
}};

std::expected<void, std::string> open_help_in(platform::App* app, const std::optional<std::string>& topic);
std::expected<void, std::string> open_help(std::optional<std::string> topic);

}  // namespace zidivar_lib::help
