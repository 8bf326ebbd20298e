#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::failwin {

// The history row that the recovery window shows.
struct Presented : Locked<std::optional<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::failwin::Presented";
};

}  // namespace zidivar_lib::failwin
