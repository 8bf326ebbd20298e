#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::language {

// The language kept for the rest of the running dictation.
struct KeptLanguage : Locked<std::optional<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::language::KeptLanguage";
};

}  // namespace zidivar_lib::language
