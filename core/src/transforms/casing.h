#pragma once
// The case of a text's first word: capitalised after a spoken break at the
// start of a dictation, and either way in a correction's replacement words.
// Only a word in plain lower case or plain capitalised form is changed, so
// names, acronyms and mixed-case words ("iPhone", "NASA") keep their spelling.
#include <span>
#include <string>
#include <string_view>

#include "transforms/config.h"

namespace zidivar_lib::transforms {

// Upper-cases the first character of a first word written all in lower case.
// The first word is the run of letters at the very start of the text.
std::string capitalise_first_word(std::string_view text);

// Lower-cases the first character of a first word of two or more letters
// written as a capital followed by lower case only.
std::string lowercase_first_word(std::string_view text);

// Whether the text begins with one of the snippets' trigger variants, which
// is left for the snippet pass as said.
bool starts_with_snippet_trigger(std::string_view text, std::span<const Snippet> snippets);

}  // namespace zidivar_lib::transforms
