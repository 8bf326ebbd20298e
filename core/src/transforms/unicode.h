#pragma once
// The few Unicode facts the transforms need, over UTF-8 byte strings: walking
// characters, their properties and full case mapping (ICU underneath).
//
// The recogniser can emit a stray byte that is not UTF-8. Such a byte is
// walked as a one-byte character of its own that is neither a letter, a digit
// nor white space, and every pass copies it through unchanged.
#include <cstddef>
#include <string>
#include <string_view>

namespace zidivar_lib::transforms::unicode {

// What a byte that is not well-formed UTF-8 decodes as.
inline constexpr char32_t ill_formed = 0xFFFD;

struct Char {
  char32_t cp;
  std::size_t size;  // bytes it takes in the text, at least 1
};

Char decode_multibyte(std::string_view text, std::size_t pos);

// The character that starts at `pos`; `pos` must be below text.size().
inline Char decode(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1};
  return decode_multibyte(text, pos);
}

// The start of the character that ends at `pos`; `pos` must be above 0.
std::size_t previous_start(std::string_view text, std::size_t pos);

// ASCII is answered here, the rest by ICU's tables.
bool is_white_space_beyond_ascii(char32_t cp);
bool is_alphabetic_beyond_ascii(char32_t cp);
bool is_alphanumeric_beyond_ascii(char32_t cp);

constexpr bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

// The White_Space property.
inline bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return is_white_space_beyond_ascii(cp);
}

// The Alphabetic property.
inline bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return is_ascii_letter(cp);
  return is_alphabetic_beyond_ascii(cp);
}

// Alphabetic, or a numeric category (Nd, Nl, No).
inline bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return is_ascii_letter(cp) || (cp >= '0' && cp <= '9');
  return is_alphanumeric_beyond_ascii(cp);
}

bool is_uppercase(char32_t cp);  // the Uppercase property
bool is_lowercase(char32_t cp);  // the Lowercase property

// The 32 printable ASCII characters that are neither letters, digits nor the space.
constexpr bool is_ascii_punctuation(char32_t cp) {
  return (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
         (cp >= 0x7B && cp <= 0x7E);
}

constexpr char ascii_fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Full lower- and upper-casing of a whole string, language-neutral: a final
// capital sigma becomes ς, ß becomes SS. Ill-formed bytes stay as they are.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The text without the characters that `drop` holds for at either end.
template <class Pred>
std::string_view trim_chars(std::string_view text, Pred drop) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Char c = decode(text, start);
    if (!drop(c.cp)) break;
    start += c.size;
  }
  std::size_t end = text.size();
  while (end > start) {
    const std::size_t prev = previous_start(text, end);
    if (!drop(decode(text, prev).cp)) break;
    end = prev;
  }
  return text.substr(start, end - start);
}

inline std::string_view trim_white_space(std::string_view text) { return trim_chars(text, is_white_space); }

}  // namespace zidivar_lib::transforms::unicode
