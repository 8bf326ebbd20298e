/*
 * Finds words and phrases in UTF-8 text and derives counts and normalized forms from them. A
 * search picks the places where a word may start and tests each one with match_word_at, directly
 * or through phrase_at when the phrase has several words. Counting repeats that search over the
 * rest of the text, and note_heard compares such counts from before and after a change. The split
 * functions return views, so the string they were given must outlive the result.
 */
#include "transforms/matching.h"

#include <algorithm>

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = decode(text, pos);
    if (unicode::is_white_space(c.cp)) {
      pos += c.size;
      continue;
    }
    const std::size_t start = pos;
    while (pos < text.size() && !unicode::is_white_space(decode(text, pos).cp)) pos += decode(text, pos).size;
    // A word holds at least one character, which is what lets find_phrase read `words[0][0]`.
    words.push_back(text.substr(start, pos - start));
  }
  return words;
}

// Calls `try_at` at every position where a word may start: the start of the
// text and every character boundary that follows a character that is not a
// word character. Stops at the first answer. A match must begin with `first`
// (ASCII case folded): when that is an ASCII byte, only the bytes equal to
// it are visited, which keeps the search fast on long dictations.
template <class Try>
std::optional<Span> first_at_word_starts(std::string_view text, char first, Try try_at) {
  const auto b = static_cast<unsigned char>(first);
  if (b < 0x80) {
    const char lower = unicode::ascii_fold(first);
    // Only letters have a second form: 'k' (107) gives 'K' (75), while a digit or a sign is
    // compared with itself.
    const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - ('a' - 'A')) : lower;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      if (text[pos] != lower && text[pos] != upper) continue;
      // An ASCII byte always starts a character.
      if (pos > 0 && is_word_char(decode(text, unicode::previous_start(text, pos)).cp)) continue;
      if (auto found = try_at(pos)) return found;
    }
    return std::nullopt;
  }
  // With a non-ASCII first byte the walk goes by whole characters, so `try_at` is not called in
  // the middle of one.
  bool after_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!after_word) {
      if (auto found = try_at(pos)) return found;
    }
    const auto c = decode(text, pos);
    after_word = is_word_char(c.cp);
    pos += c.size;
  }
  return std::nullopt;
}

// The words of a phrase, each after a gap of horizontal white space and at
// most one comma; the gap may not be empty and ends at a line break.
std::optional<Span> phrase_at(std::string_view text, std::size_t pos, std::span<const std::string_view> words) {
  // `words` must not be empty; both callers come here only with two or more.
  auto m = match_word_at(text, pos, words[0], true, false);
  if (!m.matched) return std::nullopt;
  std::size_t p = m.end;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::size_t gap_start = p;
    bool comma = false;
    while (p < text.size()) {
      const auto c = decode(text, p);
      if (is_horizontal_space(c.cp)) {
        p += c.size;
      } else if (c.cp == ',' && !comma) {
        comma = true;
        p += 1;
      } else {
        break;
      }
    }
    // An empty gap ends the attempt, so "kindof" is no match for "kind of", while the comma in
    // "kind,of" is gap enough. In "kind,, of" the gap stops at the second comma, where the next
    // word does not match.
    if (p == gap_start) return std::nullopt;
    m = match_word_at(text, p, words[i], true, i + 1 == words.size());
    if (!m.matched) return std::nullopt;
    p = m.end;
  }
  return Span{pos, p};
}

}  // namespace

std::optional<Span> find_word(std::string_view text, std::string_view needle) {
  // An empty needle has to be turned away before `needle[0]` is read.
  if (text.empty() || needle.empty()) return std::nullopt;
  return first_at_word_starts(text, needle[0], [&](std::size_t pos) -> std::optional<Span> {
    const auto m = match_word_at(text, pos, needle, true, true);
    if (m.matched) return Span{pos, m.end};
    return std::nullopt;
  });
}

std::optional<Span> find_phrase(std::string_view text, std::string_view phrase) {
  const auto words = split_at_white_space(phrase);
  if (words.size() <= 1) return find_word(text, phrase);
  return first_at_word_starts(text, words[0][0], [&](std::size_t pos) { return phrase_at(text, pos, words); });
}

SplitPhrase split_phrase(std::string_view phrase) { return {phrase, split_at_white_space(phrase)}; }

// Tests the phrase at `pos` alone and does not search further on; an empty phrase matches nowhere.
std::optional<Span> match_phrase_at(std::string_view text, std::size_t pos, const SplitPhrase& phrase) {
  if (phrase.words.size() > 1) return phrase_at(text, pos, phrase.words);
  if (phrase.whole.empty()) return std::nullopt;
  const auto m = match_word_at(text, pos, phrase.whole, true, true);
  if (!m.matched) return std::nullopt;
  return Span{pos, m.end};
}

std::size_t count_occurrences(std::string_view text, std::string_view phrase) {
  std::size_t count = 0;
  std::size_t from = 0;
  while (from < text.size()) {
    const auto found = find_phrase(text.substr(from), phrase);
    // An empty span would be counted without using up any text, so it ends the loop.
    if (!found || found->end == found->start) break;
    ++count;
    // `found` is relative to the substring, hence the addition. Matches do not overlap: "um um um"
    // holds "um um" once, since only " um" is left after the first match.
    from += found->end;
  }
  return count;
}

std::string normalize_word(std::string_view token, bool map_right_quote) {
  // Only the edges are trimmed, so the quote inside "Don’t!" survives and, with `map_right_quote`,
  // the result is "don't". A token without word characters gives an empty string.
  const auto core = unicode::trim_chars(token, [](char32_t cp) { return !is_word_char(cp); });
  std::string lower = unicode::to_lower(core);
  if (!map_right_quote) return lower;
  std::string out;
  out.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    const auto c = decode(lower, pos);
    if (c.cp == 0x2019) {
      out.push_back('\'');
    } else {
      out.append(lower, pos, c.size);
    }
    pos += c.size;
  }
  return out;
}

std::size_t count_words(std::string_view text) {
  std::size_t count = 0;
  bool in_token = false;
  bool token_has_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    pos += c.size;
    if (unicode::is_white_space(c.cp)) {
      if (in_token && token_has_word) ++count;
      in_token = token_has_word = false;
      continue;
    }
    in_token = true;
    token_has_word = token_has_word || is_word_char(c.cp);
  }
  // The last token has no white space after it to trigger the count in the loop.
  if (in_token && token_has_word) ++count;
  return count;
}

std::string_view trim_word_edges(std::string_view text) {
  return unicode::trim_chars(text, is_space_or_ascii_punctuation);
}

std::vector<std::string_view> split_trigger_variants(std::string_view triggers) {
  // One semicolon anywhere makes commas part of the variants: "a, b; c" gives "a, b" and "c",
  // while "a, b" alone gives "a" and "b".
  const char separator = triggers.find(';') != std::string_view::npos ? ';' : ',';
  std::vector<std::string_view> variants;
  std::size_t start = 0;
  while (start <= triggers.size()) {
    std::size_t end = triggers.find(separator, start);
    if (end == std::string_view::npos) end = triggers.size();
    const auto piece = unicode::trim_white_space(triggers.substr(start, end - start));
    // The trimmed form only decides whether anything but spaces and punctuation is there; the
    // variant keeps its own punctuation. This also drops the empty piece after a trailing
    // separator.
    if (!trim_word_edges(piece).empty()) variants.push_back(piece);
    start = end + 1;
  }
  return variants;
}

// An entry counts as heard when `after` holds fewer occurrences than `before`, so going from two
// to one is enough. `heard` is added to, not cleared, and an entry already in it is not repeated,
// which also covers duplicates within `entries`.
void note_heard(std::span<const std::string> entries, std::string_view before, std::string_view after,
                std::vector<std::string>& heard) {
  for (const auto& entry : entries) {
    if (unicode::trim_white_space(entry).empty()) continue;
    if (std::find(heard.begin(), heard.end(), entry) != heard.end()) continue;
    if (count_occurrences(after, entry) < count_occurrences(before, entry)) heard.push_back(entry);
  }
}

}  // namespace zidivar_lib::transforms
