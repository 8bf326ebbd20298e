#pragma once
// The first letter after a spoken break at the start of a dictation.
#include <span>
#include <string>
#include <string_view>

#include "transforms/config.h"

namespace zidivar_lib::transforms {

// Upper-cases the first letter of a first word written all in lower case.
std::string capitalise_first_word(std::string_view text);

// Whether the text begins with one of the snippets' trigger variants, which
// is left for the snippet pass as said.
bool starts_with_snippet_trigger(std::string_view text, std::span<const Snippet> snippets);

}  // namespace zidivar_lib::transforms
