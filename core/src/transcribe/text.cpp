/*
 * Splits, trims, classifies and lower-cases UTF-8 text through ICU and the shared UTF-8 helper.
 * The functions keep no state; offsets and trimmed views refer to the caller's bytes, which must
 * outlive the views.
 */
#include "transcribe/text.h"

#include "lib/utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zidivar_lib::transcribe {

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    // Moves i past the whole sequence, so start is saved first: "éa" gives offsets 0 and 2.
    // Ill-formed bytes make c negative.
    U8_NEXT(s, i, length, c);
    out.push_back({c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(start)});
  }
  return out;
}

Trimmed trim_space(std::string_view text) {
  const std::string_view kept = utf8::trim_white_space(text);
  // All-blank text counts wholly as leading: three spaces give an empty view and 3.
  if (kept.empty()) return {text.substr(text.size()), text.size()};
  return {kept, static_cast<std::size_t>(kept.data() - text.data())};
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c < 0xAA) return false;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(u));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::u32string lowercase(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::u32string out;
  out.reserve(static_cast<std::size_t>(s.length()));
  for (std::int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // Two units beyond U+FFFF, otherwise one.
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace zidivar_lib::transcribe
