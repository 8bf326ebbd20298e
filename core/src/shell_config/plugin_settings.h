#pragma once
// The shell plugins' settings, fixed when the program is built. Only the
// updater has an entry; the other plugins run with their defaults.
#include <nlohmann/json.hpp>

namespace zidivar_lib::shell_config {

const nlohmann::ordered_json& plugin_settings();

}  // namespace zidivar_lib::shell_config
