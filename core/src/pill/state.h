#pragma once
#include <memory>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::pill {

struct PillModel;

// Everything the pill shows and the state of its window; its initial state until set-up.
struct PillController : Locked<std::shared_ptr<PillModel>> {
  static constexpr std::string_view type_name = "zidivar_lib::pill::PillController";
};

}  // namespace zidivar_lib::pill
