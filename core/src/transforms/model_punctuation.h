#pragma once
// Leaves out the sentence marks the model added, for users and applications
// that want the text without them.
#include <string>
#include <string_view>

namespace zidivar_lib::transforms {

// Drops the runs of ! , . : ; ? that end a word (before white space or the
// end), keeping one '.' after an abbreviation such as "e.g" or "U.S". Marks
// inside a token ("3.14", "x,y") and every other mark stay.
std::string remove_model_punctuation(std::string_view text);

// Whether the last word (after the last white space) holds a '.' and every
// piece between its dots is one or two letters: "e.g", "Ph.D", "a.m".
bool ends_with_abbreviation(std::string_view text);

}  // namespace zidivar_lib::transforms
