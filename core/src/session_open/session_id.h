#pragma once
#include <cstdint>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::session_open {

// One higher for each new dictation.
struct SessionId : Atomic<std::uint64_t> {
  static constexpr std::string_view type_name = "zidivar_lib::session_open::SessionId";
};

}  // namespace zidivar_lib::session_open
