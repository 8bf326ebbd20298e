#pragma once
// Events to every window. The shell installs the emitter once it has windows;
// until then, and in tests that install none, events are dropped.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The event names come from the command table, so they match the web UI's.
#include "command_table.h"

namespace zidivar_lib::events {

// Sends one event to every window; the error is the shell's text.
using Emitter =
    std::function<std::expected<void, std::string>(std::string_view event, const nlohmann::ordered_json& payload)>;

// Replaces the emitter; an empty one drops events again.
void set_emitter(Emitter emitter);

std::expected<void, std::string> emit_to_all(std::string_view event, const nlohmann::ordered_json& payload = nullptr);

}  // namespace zidivar_lib::events
