#pragma once
// Carries the dictionary marks across the Format-as-I-speak rewrite: a mark
// survives only where every character of its span did.
#include <string_view>
#include <vector>

#include "transforms/output.h"

namespace zidivar_lib::transforms {

std::vector<CorrectionMark> carry_marks_across(std::string_view before, std::string_view after,
                                               std::vector<CorrectionMark> marks);

}  // namespace zidivar_lib::transforms
