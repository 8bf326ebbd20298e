#include "transcribe/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace zidivar_lib::transcribe {

namespace {

// Walks the code points of `text`; `visit` gets each one (negative for an
// ill-formed sequence) with its offset and answers whether to go on.
template <class Visit>
void walk_utf8(std::string_view text, Visit&& visit) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (!visit(c, static_cast<std::size_t>(start))) return;
  }
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::optional<std::size_t> bad;
  walk_utf8(text, [&](UChar32 c, std::size_t offset) {
    if (c < 0) bad = offset;
    return c >= 0;
  });
  return bad;
}

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  walk_utf8(text, [&](UChar32 c, std::size_t offset) {
    out.push_back({c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), offset});
    return true;
  });
  return out;
}

Trimmed trim_space(std::string_view text) {
  const std::vector<CodePoint> points = code_points(text);
  std::size_t first = 0;
  while (first < points.size() && u_isUWhiteSpace(static_cast<UChar32>(points[first].value))) ++first;
  if (first == points.size()) return {text.substr(text.size()), text.size()};
  std::size_t last = points.size();
  while (last > first && u_isUWhiteSpace(static_cast<UChar32>(points[last - 1].value))) --last;
  const std::size_t begin = points[first].offset;
  const std::size_t end = last == points.size() ? text.size() : points[last].offset;
  return {text.substr(begin, end - begin), begin};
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
    i += U16_LENGTH(c);
  }
  return out;
}

}  // namespace zidivar_lib::transcribe
