#include "transforms/spoken_numbers.h"

#include <utility>

namespace zidivar_lib::transforms {

// Not built yet: writes no number.
SpokenNumbersResult format_spoken_numbers(std::string_view text, std::span<const Snippet>,
                                          std::vector<CorrectionMark> marks) {
  return {std::string(text), std::move(marks)};
}

}  // namespace zidivar_lib::transforms
