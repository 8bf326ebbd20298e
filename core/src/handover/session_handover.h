#pragma once
#include <memory>
#include <string_view>

#include "lib/app_state.h"
#include "lib/state_registry.h"

namespace zidivar_lib::handover {

// An earlier session's capture snapshot, for routing its text after a newer session opened.
struct SessionHandover : Locked<std::shared_ptr<const CaptureSnapshot>> {
  static constexpr std::string_view type_name = "zidivar_lib::handover::SessionHandover";
};

}  // namespace zidivar_lib::handover
