#include "transforms/rupee_amounts.h"

#include <array>

#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

constexpr std::string_view rupee_sign = "\u20B9";

constexpr std::array<std::string_view, 10> scale_words = {"hundred", "thousand", "lakh",    "lakhs",   "lac",
                                                          "lacs",    "crore",    "crores",  "million", "billion"};
// Tried in this order: "rupees" before "rupee", "rs." before "rs".
constexpr std::array<std::string_view, 5> rupee_words = {"rupees", "rupee", "rs.", "rs", "inr"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool folded_prefix(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (unicode::ascii_fold(text[pos + i]) != word[i]) return false;
  return true;
}

bool is_scale_word(std::string_view word) {
  for (const auto scale : scale_words)
    if (word.size() == scale.size() && folded_prefix(word, 0, scale)) return true;
  return false;
}

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos;
}

// The end of the run of letters at `pos`.
std::size_t letters_end(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto c = decode(text, pos);
    if (!unicode::is_alphabetic(c.cp)) break;
    pos += c.size;
  }
  return pos;
}

// A rupee word ends before anything that is not a letter or a number; a '-'
// or '/' is looked through ("rupees-only" keeps going, "rupees/month" does not).
bool word_may_end_at(std::string_view text, std::size_t pos) {
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '/')) ++pos;
  return pos == text.size() || !unicode::is_alphanumeric(decode(text, pos).cp);
}

bool starts_upper_case(std::string_view text, std::size_t pos) {
  const auto cp = decode(text, pos).cp;
  return (cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && unicode::is_uppercase(cp));
}

// "Rs." ends the sentence as well when what follows could not go on with it:
// the end, only white space, a line break, or a capital.
bool dot_ends_sentence(std::string_view text, std::size_t after_dot) {
  std::size_t pos = after_dot;
  bool line_break = false;
  while (pos < text.size()) {
    const auto c = decode(text, pos);
    if (!unicode::is_white_space(c.cp)) break;
    line_break = line_break || c.cp == '\n';
    pos += c.size;
  }
  if (pos == text.size() || line_break) return true;
  return pos > after_dot && starts_upper_case(text, pos);
}

std::size_t previous_sign_start(std::string_view text, std::size_t pos, std::size_t floor) {
  if (pos > floor && text[pos - 1] == '$') return pos - 1;
  if (pos >= floor + rupee_sign.size() && text.substr(pos - rupee_sign.size(), rupee_sign.size()) == rupee_sign)
    return pos - rupee_sign.size();
  return pos;
}

}  // namespace

std::string rewrite_rupee_amounts(std::string_view text) {
  if (text.find('$') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t copied = 0;  // text before this has been written out
  std::size_t scan = 0;
  while (scan < text.size()) {
    const std::size_t dollar = text.find('$', scan);
    if (dollar == std::string_view::npos) break;
    scan = dollar + 1;

    // The amount: digits, comma groups, and decimals that end it.
    const std::size_t digits = dollar + 1;
    std::size_t amount_end = skip_digits(text, digits);
    if (amount_end == digits) continue;
    while (amount_end + 1 < text.size() && text[amount_end] == ',' && is_digit(text[amount_end + 1]))
      amount_end = skip_digits(text, amount_end + 1);
    if (amount_end + 1 < text.size() && text[amount_end] == '.' && is_digit(text[amount_end + 1]))
      amount_end = skip_digits(text, amount_end + 1);

    // Scale words belong to the amount: "5 lakh", "2 hundred thousand".
    bool ended = false;
    for (;;) {
      const std::size_t word = skip_spaces(text, amount_end);
      if (word == amount_end) break;
      const std::size_t word_end = letters_end(text, word);
      if (word_end == word || !is_scale_word(text.substr(word, word_end - word))) break;
      amount_end = word_end;
      if (amount_end == text.size()) ended = true;
    }
    scan = amount_end;
    if (ended) break;

    const std::size_t word = skip_spaces(text, amount_end);
    if (word == amount_end) continue;
    std::size_t word_end = 0;
    for (const auto rupee : rupee_words) {
      if (folded_prefix(text, word, rupee) && word_may_end_at(text, word + rupee.size())) {
        word_end = word + rupee.size();
        break;
      }
    }
    if (word_end == 0) continue;

    // One rupee sign, even where the model doubled the sign or wrote "₹$".
    std::size_t start = dollar;
    for (std::size_t back = previous_sign_start(text, start, copied); back != start;
         back = previous_sign_start(text, start, copied))
      start = back;
    out.append(text, copied, start - copied);
    out += rupee_sign;
    out.append(text, digits, amount_end - digits);
    copied = word_end;
    if (text[word_end - 1] == '.' && dot_ends_sentence(text, word_end)) copied = word_end - 1;
    scan = word_end;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

}  // namespace zidivar_lib::transforms
