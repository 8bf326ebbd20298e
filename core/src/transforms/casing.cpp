#include "transforms/casing.h"

namespace zidivar_lib::transforms {

// Not built yet: keeps the model's casing.
std::string capitalise_first_word(std::string_view text) { return std::string(text); }

// Not built yet: with no casing to hold back, no trigger needs protecting.
bool starts_with_snippet_trigger(std::string_view, std::span<const Snippet>) { return false; }

}  // namespace zidivar_lib::transforms
