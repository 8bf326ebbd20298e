#pragma once
// The user's heard-as → write-as rules: every whole-word occurrence of a
// rule's variants, ignoring ASCII case, becomes the rule's replacement.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transforms/config.h"
#include "transforms/output.h"

namespace zidivar_lib::transforms {

struct DictionaryResult {
  std::string text;
  std::vector<Substitution> corrections;  // one per (variant, replacement), in order of first hit
  std::vector<CorrectionMark> marks;      // where a replacement changed the text, sorted by start
};

DictionaryResult apply_dictionary(std::string_view text, std::span<const DictionaryRule> rules);

}  // namespace zidivar_lib::transforms
