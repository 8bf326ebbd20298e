#include "transforms/list_commands.h"

namespace zidivar_lib::transforms {

// Not built yet: makes no list.
std::string format_list_commands(std::string_view text, std::span<const Snippet>, bool, bool) {
  return std::string(text);
}

}  // namespace zidivar_lib::transforms
