#include "shell_config/plugin_settings.h"

#include "build_data.h"

namespace zidivar_lib::shell_config {

const nlohmann::ordered_json& plugin_settings() {
  // Checked when the program is built, so parsing cannot fail here.
  static const nlohmann::ordered_json settings = nlohmann::ordered_json::parse(build_data::plugins_json);
  return settings;
}

}  // namespace zidivar_lib::shell_config
