#include "shell_config/shell_config.h"

#include "shell_config/plugin_settings.h"

namespace zidivar_lib::shell_config {

ShellConfig build_shell_config() {
  ShellConfig config;
  config.plugins = plugin_settings();
  config.assets = &embedded_assets();
  return config;
}

}  // namespace zidivar_lib::shell_config
