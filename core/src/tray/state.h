#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/state_registry.h"

namespace zidivar_lib::tray {

// The microphones listed in the tray menu; none until first enumerated.
struct TrayMics : Locked<std::optional<std::vector<std::string>>> {
  static constexpr std::string_view type_name = "zidivar_lib::tray::TrayMics";
};

}  // namespace zidivar_lib::tray
