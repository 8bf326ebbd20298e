#pragma once
// Events to the web UI's windows. The shell installs the sender once its
// windows can take events; until then an event goes nowhere.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zidivar_lib::events {

// The error is the shell's own text.
using Sender = std::function<std::expected<void, std::string>(std::string_view name,
                                                              const nlohmann::ordered_json& payload)>;

// Replaces the sender; an empty one drops every event.
void set_sender(Sender sender);

// Sends the event with its payload to every window.
std::expected<void, std::string> emit_to_all(std::string_view name, const nlohmann::ordered_json& payload);

}  // namespace zidivar_lib::events
