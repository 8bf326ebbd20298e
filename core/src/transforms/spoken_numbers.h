#pragma once
// Spoken numbers: "twenty five" becomes "25", moving the dictionary marks with the text.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transforms/config.h"
#include "transforms/output.h"

namespace zidivar_lib::transforms {

struct SpokenNumbersResult {
  std::string text;
  std::vector<CorrectionMark> marks;
};

SpokenNumbersResult format_spoken_numbers(std::string_view text, std::span<const Snippet> snippets,
                                          std::vector<CorrectionMark> marks);

}  // namespace zidivar_lib::transforms
