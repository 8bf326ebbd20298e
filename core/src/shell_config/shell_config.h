#pragma once
// The application shell's built-in configuration, built once at start-up on a
// thread with a large stack.
#include <nlohmann/json.hpp>

#include "shell_config/assets.h"

namespace zidivar_lib::shell_config {

struct ShellConfig {
  nlohmann::ordered_json plugins;      // plugin name -> settings document
  const AssetTable* assets = nullptr;  // the embedded web UI the windows load from
};

ShellConfig build_shell_config();

}  // namespace zidivar_lib::shell_config
