#pragma once
// Amounts said in rupees, which the model writes with a dollar sign, get the rupee sign.
#include <string>
#include <string_view>

namespace zidivar_lib::transforms {

std::string rewrite_rupee_amounts(std::string_view text);

}  // namespace zidivar_lib::transforms
