/*
 * Validates and repairs UTF-8 and trims white space by comparing encoded bytes, without decoding
 * code points. valid and lossy both walk the text with next, so they agree on what is ill-formed,
 * and its length is at least 1, so their loops end. The trimming functions match against one
 * shared table and return views into the caller's storage, which must outlive them.
 */
#include "lib/utf8.h"

#include <array>
#include <cstdint>

namespace zidivar_lib::utf8 {
namespace {

struct Step {
  std::size_t length;  // bytes taken: the whole sequence, or its invalid prefix
  bool ok;
};

// One sequence at `i`, by the well-formed byte ranges of the Unicode standard,
// so overlong forms, surrogates and values past U+10FFFF are refused.
Step next(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = byte(i);
  if (c < 0x80) return {1, true};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // E0 80 80 would be an overlong zero and ED A0 80 the surrogate U+D800; the narrowed second
    // byte rules out both.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so one byte is taken.
    return {1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {k, false};
    const std::uint8_t b = byte(i + k);
    const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    // The offending byte is not counted, so it is looked at again as a possible start: E2 82 41
    // gives length 2, and lossy yields one U+FFFD followed by "A".
    if (!in_range) return {k, false};
  }
  return {need + 1, true};
}

// The encodings of White_Space, longest first within each length.
constexpr std::array<std::string_view, 25> white_space = {
    "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xC2\x85",     "\xC2\xA0",     "\t",           "\n",
    "\v",           "\f",           "\r",           " "};

// Multi-byte entries begin with a lead byte, so in valid text a match cannot start in the middle
// of another character.
std::size_t white_space_suffix(std::string_view text) {
  for (std::string_view ws : white_space)
    if (text.ends_with(ws)) return ws.size();
  return 0;
}

std::size_t white_space_prefix(std::string_view text) {
  for (std::string_view ws : white_space)
    if (text.starts_with(ws)) return ws.size();
  return 0;
}

}  // namespace

bool valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = next(bytes, i);
    if (!step.ok) return false;
    i += step.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = next(bytes, i);
    if (step.ok) {
      out.append(bytes, i, step.length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += step.length;
  }
  return out;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so C3 A9 counts as one.
  for (char c : text) n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t white_space_at(std::string_view text) { return white_space_prefix(text); }

std::string_view trim_end_white_space(std::string_view text) {
  while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
  return trim_end_white_space(text);
}

}  // namespace zidivar_lib::utf8
