#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "lib/state_registry.h"

namespace zidivar_lib::powermode {

// Applications recently dictated into, newest first.
struct RecentApps : Locked<std::vector<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::powermode::RecentApps";
};

}  // namespace zidivar_lib::powermode
