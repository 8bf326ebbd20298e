/*
 * Turns any text into a one-line name in three passes: hidden characters are dropped and line
 * breaks become spaces, the result is trimmed and cut to NAME_MAX_CHARS code points, and white
 * space bared by the cut is stripped. Text travels as decoded pieces that keep their source bytes,
 * so the output is copied rather than encoded again. The code-point tables decide what vanishes
 * and where a cut may fall.
 */
#include "history/names.h"

#include <vector>

#include "transforms/unicode.h"

namespace zidivar_lib::history {
namespace {

namespace unicode = transforms::unicode;

struct Range {
  char32_t first;
  char32_t last;
};

constexpr bool in(char32_t cp, std::initializer_list<Range> ranges) {
  for (const Range& r : ranges)
    if (cp >= r.first && cp <= r.last) return true;
  return false;
}

// Format characters that would hide text; the joiners and tag characters carry emoji and stay.
bool invisible_format(char32_t cp) {
  return in(cp, {{0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
                 {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200B},   {0x200E, 0x200F},
                 {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
                 {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
                 {0xE0001, 0xE0001}});
}

bool line_breaking(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

// These blocks are 128 code points wide and laid out alike, so cp % 128 is the same offset in
// each: 0x094D and 0x09CD both give 0x4D.
bool brahmic(char32_t cp) { return cp >= 0x0900 && cp <= 0x0DFF; }

bool virama(char32_t cp) { return brahmic(cp) && cp % 128 == 0x4D; }

// A cut placed right before one of these would split a character the reader sees as one.
bool joining_mark(char32_t cp) {
  if (brahmic(cp)) {
    const char32_t p = cp % 128;
    return p <= 0x03 || (p >= 0x3A && p <= 0x4F) || (p >= 0x51 && p <= 0x57) || (p >= 0x62 && p <= 0x63);
  }
  return in(cp, {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},  {0x064B, 0x065F},
                 {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x0E31, 0x0E31},  {0x0E34, 0x0E3A},
                 {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200D},  {0x20D0, 0x20FF},
                 {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},  {0x1F3FB, 0x1F3FF},
                 {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}});
}

struct Piece {
  char32_t cp;
  std::string_view bytes;
};

// The pieces view into `text`, which must outlive the result.
std::vector<Piece> characters(std::string_view text) {
  std::vector<Piece> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Char c = unicode::decode(text, pos);
    out.push_back({c.cp, text.substr(pos, c.size)});
    pos += c.size;
  }
  return out;
}

}  // namespace

std::optional<std::string> clean_row_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (const Piece& c : characters(name)) {
    if (invisible_format(c.cp)) continue;
    if (line_breaking(c.cp)) {
      // A space keeps the words apart: "a", newline, "b" becomes "a b", not "ab".
      kept.push_back(' ');
    } else {
      kept.append(c.bytes);
    }
  }
  std::vector<Piece> chars = characters(unicode::trim_white_space(kept));
  if (chars.size() > NAME_MAX_CHARS) {
    // chars[cut] exists because there are more than 80 pieces. If piece 80 is the accent 0x0301
    // and piece 79 its "e", the cut moves back to 79 and drops both. It can reach 0, which ends as
    // no name.
    std::size_t cut = NAME_MAX_CHARS;
    while (cut > 0 && (joining_mark(chars[cut].cp) || chars[cut - 1].cp == 0x200D || virama(chars[cut - 1].cp))) --cut;
    chars.resize(cut);
  }
  std::string out;
  for (const Piece& c : chars) out.append(c.bytes);
  std::string_view trimmed = out;
  // Only the end needs this: the front was trimmed before the cut.
  while (!trimmed.empty()) {
    const std::size_t prev = unicode::previous_start(trimmed, trimmed.size());
    if (!unicode::is_white_space(unicode::decode(trimmed, prev).cp)) break;
    trimmed = trimmed.substr(0, prev);
  }
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace zidivar_lib::history
