#pragma once
// The few Unicode rules the recogniser's text handling needs, on UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::transcribe {

// One code point of a valid UTF-8 text and the byte offset where it starts.
struct CodePoint {
  char32_t value;
  std::size_t offset;
};
// The code points of a valid UTF-8 text.
std::vector<CodePoint> code_points(std::string_view text);

// Valid UTF-8 text without white space at either end, and how many bytes went from the front.
struct Trimmed {
  std::string_view text;
  std::size_t leading = 0;
};
Trimmed trim_space(std::string_view text);

// Letters and digits: ASCII ones, and from U+00AA on anything alphabetic or numeric.
bool is_word_char(char32_t c);

// Full Unicode lower-casing (a character may become several).
std::u32string lowercase(std::string_view text);

}  // namespace zidivar_lib::transcribe
