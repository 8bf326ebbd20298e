#include "transforms/model_punctuation.h"

namespace zidivar_lib::transforms {

// Not built yet: leaves the text as it is.
std::string remove_model_punctuation(std::string_view text) { return std::string(text); }

}  // namespace zidivar_lib::transforms
