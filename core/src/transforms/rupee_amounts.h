#pragma once
// Amounts said in rupees, which the model writes with a dollar sign, get the
// rupee sign: "$999 rupees" becomes "₹999", "$5 lakh INR" becomes "₹5 lakh".
#include <string>
#include <string_view>

namespace zidivar_lib::transforms {

// A text without a '$' comes back unchanged.
std::string rewrite_rupee_amounts(std::string_view text);

}  // namespace zidivar_lib::transforms
