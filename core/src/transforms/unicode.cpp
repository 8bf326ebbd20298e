/*
 * Reads UTF-8 strictly, one character at a time in either direction, and relies on ICU for case
 * mapping and for properties beyond ASCII. A malformed sequence gives up just its first byte, and
 * the backward step takes several bytes only when the forward decoder reads them as one character,
 * so both directions split a text at the same places. Nothing here keeps state between calls.
 */
#include "transforms/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdint>

namespace zidivar_lib::transforms::unicode {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The bounds of the second byte after each lead byte; the rest are 80..BF.
// They rule out overlong forms, surrogates and values beyond U+10FFFF.
bool second_byte_fits(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0:
      return b >= 0xA0 && b <= 0xBF;
    case 0xED:
      return b >= 0x80 && b <= 0x9F;
    case 0xF0:
      return b >= 0x90 && b <= 0xBF;
    case 0xF4:
      return b >= 0x80 && b <= 0x8F;
    default:
      return is_continuation(b);
  }
}

enum class Case { lower, upper };

std::string map_case(std::string_view text, Case to) {
  // ICU indexes strings with 32-bit lengths; no transcript comes near that.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece source(text.data(), static_cast<int32_t>(text.size()));
  if (to == Case::lower) {
    icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
  }
  // A failed mapping may have left part of its result in out, so the input is returned instead.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

Char decode_multibyte(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t size = 0;
  char32_t cp = 0;
  // C0 and C1 could only start overlong forms and F5 upwards would pass U+10FFFF, so they end in
  // the last branch together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    cp = b0 & 0x07;
  } else {
    return {ill_formed, 1};
  }
  // Must come before any later byte is read; a sequence cut off by the end of the text counts as
  // malformed.
  if (pos + size > text.size()) return {ill_formed, 1};
  if (!second_byte_fits(b0, static_cast<unsigned char>(text[pos + 1]))) return {ill_formed, 1};
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(b)) return {ill_formed, 1};
    // Six bits are added per byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, size};
}

std::size_t previous_start(std::string_view text, std::size_t pos) {
  std::size_t back = 1;
  while (back < 4 && back < pos && is_continuation(static_cast<unsigned char>(text[pos - back]))) ++back;
  // At the end of E2 82 AC, back reaches 3 and decode agrees. At the end of C3 A9 A9 it also
  // reaches 3, but decode takes 2, so just the last byte is stepped over.
  if (back > 1 && decode(text, pos - back).size == back) return pos - back;
  return pos - 1;
}

bool is_white_space_beyond_ascii(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_alphabetic_beyond_ascii(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool is_alphanumeric_beyond_ascii(char32_t cp) {
  if (is_alphabetic_beyond_ascii(cp)) return true;
  // The number categories are asked for separately because a sign such as ½ is not Alphabetic.
  const auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE);
}

std::string to_lower(std::string_view text) { return map_case(text, Case::lower); }

std::string to_upper(std::string_view text) { return map_case(text, Case::upper); }

}  // namespace zidivar_lib::transforms::unicode
