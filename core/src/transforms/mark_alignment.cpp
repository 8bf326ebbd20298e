#include "transforms/mark_alignment.h"

namespace zidivar_lib::transforms {

// Not built yet: the rewrite it follows does not change the text yet either.
std::vector<CorrectionMark> carry_marks_across(std::string_view, std::string_view, std::vector<CorrectionMark> marks) {
  return marks;
}

}  // namespace zidivar_lib::transforms
