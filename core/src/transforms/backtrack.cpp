#include "transforms/backtrack.h"

namespace zidivar_lib::transforms {

std::vector<std::string> default_backtrack_triggers() {
  return {"scratch that", "delete that", "strike that", "ignore that", "no wait"};
}

// Not built yet: takes nothing back.
BacktrackResult apply_backtrack(std::string_view text, std::span<const std::string>) { return {std::string(text), 0}; }

}  // namespace zidivar_lib::transforms
