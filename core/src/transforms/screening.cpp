/*
 * Screens a transcript with exact table lookups, keeping no state between calls. The two yes-or-no
 * tests trim the edges, reject by size, lower-case what is left and look for the whole of it in a
 * fixed table, so a listed phrase inside a longer sentence does not count. Annotation removal
 * instead walks the text once, using one closer search per bracket kind and the sound word table
 * for round brackets. Table entries must be lower case and free of the edge characters their test
 * trims, or they can never match.
 */
#include "transforms/screening.h"

#include <algorithm>
#include <array>

#include "transforms/fillers.h"
#include "transforms/matching.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

// What the inside of a "(..)" span may say, once trimmed and lower-cased.
constexpr std::array<std::string_view, 16> sound_words = {
    "music",    "noise",    "sighs",    "laughs",    "coughs",      "silence",     "buzzing",       "applause",
    "laughter", "laughing", "coughing", "inaudible", "blank_audio", "blank audio", "clears throat", "background noise",
};

constexpr std::array<std::string_view, 21> non_speech_outputs = {
    "ok",
    "you",
    "bye",
    "okay",
    "music",
    "noise",
    "thanks",
    "silence",
    "applause",
    "laughter",
    "thank you",
    "subscribe",
    "inaudible",
    "blank_audio",
    "blank audio",
    "subtitles by",
    "please subscribe",
    "thanks for watching",
    "thank you for watching",
    "thank you so much for watching",
    "subtitles by the amara.org community",
};

// Multilingual models write these over near-silence.
constexpr std::array<std::string_view, 25> caption_credits = {
    "好",
    "amen",
    "musik",
    "e aí",
    "音楽",
    "grazie",
    "はい",
    "musique",
    "gracias",
    "obrigado",
    "\u091D\u093E\u0932",
    "\u0A2E\u0A3E\u0A17",
    "\u09AE\u09BE\u0997",
    "vielen dank",
    "\u0645\u0648\u0633\u06CC\u0642\u06CC",
    "\u0645\u0648\u0633\u06CC\u0642\u0627",
    "grazie a tutti",
    "字幕:j chong",
    "감사합니다",
    "\u091D\u093E\u0932 \u091D\u093E\u0932",
    "\u062A\u0631\u062C\u0645\u0629 \u0646\u0627\u0646\u0633\u064A \u0642\u0646\u0642\u0631",
    "sous-titrage société radio-canada",
    "продолжение следует",
    "ご視聴ありがとうございました",
    "請不吝點贊 訂閱 轉發 打賞支持明鏡與點點欄目",
};

// Lower-casing shrinks a character to a third of its bytes at most (the
// Kelvin sign becomes "k"), so a longer copy can never equal a table entry.
constexpr std::size_t case_shrink = 3;

template <std::size_t N>
constexpr std::size_t longest(const std::array<std::string_view, N>& table) {
  std::size_t n = 0;
  for (auto entry : table) n = std::max(n, entry.size());
  return n;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view lowered) {
  return std::find(table.begin(), table.end(), lowered) != table.end();
}

// ASCII trimming alone would leave CJK marks in place; with these, "好。" becomes "好" and is found.
bool is_caption_trim(char32_t cp) {
  return is_space_or_ascii_punctuation(cp) || cp == 0x2026 || cp == 0x3001 || cp == 0x3002 || cp == 0xFF01 ||
         cp == 0xFF1F;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decode(text, pos).size) ++count;
  return count;
}

// Empty brackets trim to nothing, which is not in the table, so "()" stays in the text.
bool is_sound_word(std::string_view inside) {
  const auto trimmed = trim_word_edges(inside);
  if (trimmed.size() > longest(sound_words) * case_shrink) return false;
  return listed(sound_words, unicode::to_lower(trimmed));
}

// The first closer of one kind after a position. Brackets do not nest, and a
// search that found a closer answers for every opener before it, so the text
// is scanned once however many openers it holds.
class CloserSearch {
 public:
  CloserSearch(std::string_view text, char closer) : text_(text), closer_(closer) {}

  // Positions must be passed in ascending order, because a closer already found is reused while it
  // lies ahead, and a failed search is final. In "(a (music)" the opener at 0 finds the closer at
  // 9, and the opener at 3 reuses it.
  std::size_t after(std::size_t pos) {
    if (!searched_ || (found_ != std::string_view::npos && found_ <= pos)) {
      found_ = text_.find(closer_, pos + 1);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  char closer_;
  bool searched_ = false;
  std::size_t found_ = std::string_view::npos;
};

}  // namespace

std::string strip_sound_annotations(std::string_view text) {
  CloserSearch parens(text, ')');
  CloserSearch squares(text, ']');
  CloserSearch braces(text, '}');
  std::string out;
  out.reserve(text.size());
  bool removed = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char ch = text[pos];
    CloserSearch* search = ch == '(' ? &parens : ch == '[' ? &squares : ch == '{' ? &braces : nullptr;
    if (search) {
      const std::size_t close = search->after(pos);
      // Square and curly spans go whatever they hold, round ones only around a sound word; an
      // opener without a closer is copied as text. The first closer ends the span, so "[a [b] c]"
      // leaves " c]" before tidying.
      if (close != std::string_view::npos && (ch != '(' || is_sound_word(text.substr(pos + 1, close - pos - 1)))) {
        removed = true;
        pos = close + 1;
        continue;
      }
    }
    const std::size_t size = decode(text, pos).size;
    out.append(text, pos, size);
    pos += size;
  }
  return removed ? tidy_spacing(out) : out;
}

// Text of nothing but white space and ASCII punctuation, such as "...", also counts as non-speech.
bool is_non_speech_transcript(std::string_view text) {
  constexpr std::size_t max_chars = 60;
  const auto trimmed = trim_word_edges(text);
  if (trimmed.empty()) return true;
  // Lower-casing never lessens the number of characters.
  if (trimmed.size() > max_chars * 4 || count_chars(trimmed) > max_chars) return false;
  const std::string lowered = unicode::to_lower(trimmed);
  // Lower-casing can add characters, so the limit is checked again on the result.
  if (count_chars(lowered) > max_chars) return false;
  return listed(non_speech_outputs, lowered);
}

// Blank text gives false here, unlike in is_non_speech_transcript. The byte limits are the sizes
// of the shortest and longest table entries, 3 and 63, so an entry outside them needs the limits
// changed too.
bool is_caption_credit(std::string_view text, std::uint32_t heard_ms, bool permitted) {
  constexpr std::uint32_t speech_floor_ms = 96;
  constexpr std::size_t min_bytes = 3;
  constexpr std::size_t max_bytes = 63;
  if (!permitted || heard_ms >= speech_floor_ms) return false;
  const auto trimmed = unicode::trim_chars(text, is_caption_trim);
  if (trimmed.empty() || trimmed.size() > max_bytes * case_shrink) return false;
  const std::string lowered = unicode::to_lower(trimmed);
  if (lowered.size() < min_bytes || lowered.size() > max_bytes) return false;
  return listed(caption_credits, lowered);
}

std::vector<std::string> comparison_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos <= text.size();) {
    const auto c = pos < text.size() ? decode(text, pos) : unicode::Char{0, 1};
    if (pos == text.size() || !unicode::is_alphanumeric(c.cp)) {
      if (pos > start) words.push_back(unicode::to_lower(text.substr(start, pos - start)));
      pos += c.size;
      start = pos;
      continue;
    }
    pos += c.size;
  }
  return words;
}

}  // namespace zidivar_lib::transforms
