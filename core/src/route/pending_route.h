#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::route {

// The page route the main window is to show next, handed out once.
struct PendingRoute : Locked<std::optional<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::route::PendingRoute";
};

}  // namespace zidivar_lib::route
