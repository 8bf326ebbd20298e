#pragma once
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::commands {

// Whether the saved transform lists have been loaded; whole-list saves are refused before.
struct WholeListTokenStore : Locked<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::commands::WholeListTokenStore";
};

}  // namespace zidivar_lib::commands
