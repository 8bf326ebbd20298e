#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::language {

// The language settled for one dictation; none until a dictation settles one.
struct Kept {
  std::uint64_t session = 0;
  std::optional<std::string> language;
  bool operator==(const Kept&) const = default;
};

// The language kept for the rest of the running dictation.
struct KeptLanguage : Locked<std::optional<Kept>> {
  static constexpr std::string_view type_name = "zidivar_lib::language::KeptLanguage";
};

}  // namespace zidivar_lib::language
