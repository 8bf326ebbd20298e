#pragma once
// How every pass recognises spoken words in running text: at word boundaries,
// folding only ASCII case, letting the model's commas fall between the words
// of a phrase. Positions are byte offsets on character boundaries.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transforms/unicode.h"

namespace zidivar_lib::transforms {

// An alphanumeric character, the apostrophe, the hyphen-minus or U+2019.
inline bool is_word_char(char32_t cp) {
  if (cp == '\'' || cp == '-' || cp == 0x2019) return true;
  return unicode::is_alphanumeric(cp);
}

inline bool ends_with_word_char(std::string_view text) {
  return !text.empty() && is_word_char(unicode::decode(text, unicode::previous_start(text, text.size())).cp);
}

inline bool is_line_break(char32_t cp) {
  return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

inline bool is_horizontal_space(char32_t cp) { return unicode::is_white_space(cp) && !is_line_break(cp); }

constexpr bool is_clause_punctuation(char32_t cp) {
  return std::u32string_view(U"!,-.:;?\u2013\u2014\u2026").find(cp) != std::u32string_view::npos;
}

constexpr bool is_sentence_end(char32_t cp) { return cp == '.' || cp == '!' || cp == '?'; }

inline bool is_space_or_ascii_punctuation(char32_t cp) {
  return unicode::is_white_space(cp) || unicode::is_ascii_punctuation(cp);
}

struct Span {
  std::size_t start;
  std::size_t end;
  bool operator==(const Span&) const = default;
};

struct WordMatch {
  bool matched;
  std::size_t end;  // pos + needle.size(), whether or not it matched
};

// The needle at `pos`, byte for byte or with A–Z folded; with end_check it must
// also end at the end of the text or before a character that is not a word character.
inline WordMatch match_word_at(std::string_view text, std::size_t pos, std::string_view needle, bool fold,
                               bool end_check) {
  const std::size_t end = pos + needle.size();
  if (end > text.size()) return {false, end};
  for (std::size_t i = 0; i < needle.size(); ++i) {
    const char a = text[pos + i];
    const char b = needle[i];
    if (fold ? unicode::ascii_fold(a) != unicode::ascii_fold(b) : a != b) return {false, end};
  }
  if (end_check && end < text.size() && is_word_char(unicode::decode(text, end).cp)) return {false, end};
  return {true, end};
}

// Equal in length and in bytes once A–Z are folded: how command phrases,
// guard words and trigger variants are compared with a word of the text.
inline bool equal_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && match_word_at(a, 0, b, true, false).matched;
}

// The first whole-word occurrence of the needle (inner spaces are literal).
std::optional<Span> find_word(std::string_view text, std::string_view needle);

// The first occurrence of a phrase whose words may be separated by horizontal
// white space and at most one comma.
std::optional<Span> find_phrase(std::string_view text, std::string_view phrase);

// A phrase split once at white space into its words, to be tried at many positions.
struct SplitPhrase {
  std::string_view whole;
  std::vector<std::string_view> words;
};

SplitPhrase split_phrase(std::string_view phrase);

// The phrase as find_phrase matches it when it starts at `pos`; whether a
// word may start there is the caller's to check.
std::optional<Span> match_phrase_at(std::string_view text, std::size_t pos, const SplitPhrase& phrase);

// How often find_phrase finds the phrase, each search resuming after the last match.
std::size_t count_occurrences(std::string_view text, std::string_view phrase);

// The token without its edge characters that are not word characters,
// lower-cased; map_right_quote also turns U+2019 into an apostrophe.
std::string normalize_word(std::string_view token, bool map_right_quote = false);

// Tokens (runs of characters that are not white space) holding a word character.
std::size_t count_words(std::string_view text);

// The text without white space and ASCII punctuation at either end.
std::string_view trim_word_edges(std::string_view text);

// The spoken variants of a dictionary `from` or a snippet `trigger`: split at
// ';' when it holds one, else at ','; each trimmed of white space; pieces that
// are only white space and punctuation are dropped.
std::vector<std::string_view> split_trigger_variants(std::string_view triggers);

// Appends to `heard` each entry that the pass took out of the text: one that
// occurs fewer times in `after` than in `before`. Entries blank once trimmed,
// and entries already in `heard`, are passed over.
void note_heard(std::span<const std::string> entries, std::string_view before, std::string_view after,
                std::vector<std::string>& heard);

}  // namespace zidivar_lib::transforms
