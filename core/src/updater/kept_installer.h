#pragma once
// The name of an installer kept in the updates folder: "zidivar-<version>.installer".
#include <string_view>

namespace zidivar_lib::updater {

// 19 to 50 bytes; the version part only ASCII letters, digits, ".", "+" and "-".
bool is_kept_installer_name(std::string_view name);

}  // namespace zidivar_lib::updater
