#pragma once
#include <chrono>
#include <optional>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::summon {

// Counting of tray-icon clicks that summon the pill; none yet.
struct TrayClickState : Locked<std::optional<std::chrono::steady_clock::time_point>> {
  static constexpr std::string_view type_name = "zidivar_lib::summon::TrayClickState";
};

}  // namespace zidivar_lib::summon
