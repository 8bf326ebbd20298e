#include "transforms/rupee_amounts.h"

namespace zidivar_lib::transforms {

// Not built yet: leaves the text as it is.
std::string rewrite_rupee_amounts(std::string_view text) { return std::string(text); }

}  // namespace zidivar_lib::transforms
