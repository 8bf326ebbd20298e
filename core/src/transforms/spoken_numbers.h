#pragma once
// Spoken numbers: "twenty five" becomes "25", "twenty first" "21st" and "ten
// percent" "10%", moving the dictionary marks with the text. Words that read
// better as words stay: one to nine on their own, a number that opens a
// sentence, years and clock times said in pairs, "thirty second" as a length.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transforms/config.h"
#include "transforms/output.h"

namespace zidivar_lib::transforms {

enum class NumberKind : std::uint8_t { unit, tens, hundred, scale };

struct NumberWordValue {
  NumberKind kind;
  std::uint64_t value;  // "hundred" is 100
  bool operator==(const NumberWordValue&) const = default;
};

// A cardinal number word ("one" … "nineteen", the tens, "hundred",
// "thousand", "million", "billion"), ignoring ASCII case.
std::optional<NumberWordValue> number_word_value(std::string_view word);

// Digits with commas and full stops ("1,200", "3.5"), a number word, an
// ordinal ("fifth", "twentieth") or a tens-unit pair with a hyphen ("twenty-five").
bool is_number_token(std::string_view token);

struct SpokenNumbersResult {
  std::string text;
  std::vector<CorrectionMark> marks;
};

// `marks` are the dictionary marks on `text`, sorted by start; a mark on
// rewritten words is dropped.
SpokenNumbersResult format_spoken_numbers(std::string_view text, std::span<const Snippet> snippets,
                                          std::vector<CorrectionMark> marks);

}  // namespace zidivar_lib::transforms
