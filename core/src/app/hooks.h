#pragma once
// Every hook and slot through which the assembled program reaches a
// neighbour, and whether the set-up filled it. An empty one does nothing for
// a user, so the end of set-up names each; only the owners listed in
// `owners_not_built_yet` may leave theirs empty, and that list only shrinks.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/setup.h"

namespace zidivar_lib {

struct Hook {
  std::string name;
  std::string_view owner;  // the subsystem that fills it
  bool filled = false;
};

// The owners whose hooks may stay empty because they are not built yet.
inline constexpr std::array<std::string_view, 0> owners_not_built_yet = {};

// Every hook of the program as set up with `steps`, in a fixed order.
std::vector<Hook> program_hooks(const SetupSteps& steps);

// Logs an error for each empty hook whose owner is built, and one line that
// names those waiting for their owners; answers the names of the first kind.
std::vector<std::string> report_empty_hooks(const SetupSteps& steps);

}  // namespace zidivar_lib
