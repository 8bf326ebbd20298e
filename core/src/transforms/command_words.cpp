/*
 * Cuts out the word next to a command and tests it against fixed tables, so that callers can tell
 * a command from ordinary speech. Word edges are found on decoded characters, while comparison
 * works on bytes and folds ASCII letters only. The words returned are views into the caller's
 * text, so that text must outlive them.
 */
#include "transforms/command_words.h"

#include <array>

#include "transforms/matching.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

// The count is part of the type: raise it with each added word. Set too high, it leaves empty
// entries that an empty word would match.
constexpr std::array<std::string_view, 37> next_words = {
    "of",        "is",         "was",       "were",   "are",    "be",        "been",       "has",
    "have",      "had",        "will",      "would",  "ends",   "ended",     "starts",     "started",
    "begins",    "began",      "lasts",     "lasted", "key",    "keys",      "sign",       "symbol",
    "character", "characters", "char",      "chars",  "button", "splice",    "splices",    "separated",
    "separator", "delimited",  "delimiter", "placement", "goes"};

constexpr std::array<std::string_view, 79> previous_words = {
    "a",          "an",         "the",          "this",      "that",     "these",    "those",   "my",
    "your",       "his",        "her",          "its",       "our",      "their",    "one",     "each",
    "every",      "any",        "no",           "another",   "per",      "of",       "same",    "whole",
    "entire",     "extra",      "single",       "double",    "first",    "last",     "next",    "final",
    "missing",    "stray",      "serial",       "oxford",    "long",     "short",    "brief",   "given",
    "specific",   "certain",    "fixed",        "set",       "limited",  "extended", "initial", "trial",
    "grace",      "waiting",    "time",         "cooling",   "free",     "notice",   "billing", "reporting",
    "probation",  "probationary", "holding",    "transition", "transitional", "rest", "study",  "lunch",
    "menstrual",  "insert",     "add",          "put",       "type",     "press",    "hit",     "use",
    "remove",     "delete",     "without",      "with",      "need",     "needs",    "place"};

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declarations in
// the header make these two visible elsewhere.
const std::span<const std::string_view> next_word_guards = next_words;
const std::span<const std::string_view> previous_word_guards = previous_words;

bool equals_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (unicode::ascii_fold(a[i]) != unicode::ascii_fold(b[i])) return false;
  return true;
}

// Whole words are compared, which is why "key" and "keys" both need an entry.
bool in_word_table(std::string_view word, std::span<const std::string_view> table) {
  for (const auto entry : table)
    if (equals_folded(word, entry)) return true;
  return false;
}

// "comma, then" gives "comma", but " comma" gives nothing, so white space must be skipped before
// the call.
std::optional<std::string_view> leading_word(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    const auto c = unicode::decode(text, end);
    if (!is_word_char(c.cp)) break;
    end += c.size;
  }
  if (end == 0) return std::nullopt;
  return text.substr(0, end);
}

std::optional<std::string_view> trailing_word(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0) {
    // Stepping back by whole characters keeps `start` off the middle of a multi-byte letter.
    const std::size_t prev = unicode::previous_start(text, start);
    if (!is_word_char(unicode::decode(text, prev).cp)) break;
    start = prev;
  }
  if (start == text.size()) return std::nullopt;
  return text.substr(start);
}

// Only the variant is trimmed here; `phrase` is compared as given, so it must arrive without outer
// spaces or punctuation.
bool is_snippet_trigger(std::string_view phrase, std::span<const Snippet> snippets) {
  for (const auto& snippet : snippets)
    for (const auto variant : split_trigger_variants(snippet.trigger))
      if (equals_folded(trim_word_edges(variant), phrase)) return true;
  return false;
}

bool is_compound_token(std::string_view word) {
  bool digit = false;
  bool letter = false;
  for (std::size_t pos = 0; pos < word.size();) {
    const auto c = unicode::decode(word, pos);
    // A hyphen settles it at once, even with no digit or letter around it.
    if (c.cp == '-') return true;
    digit = digit || (c.cp >= '0' && c.cp <= '9');
    letter = letter || unicode::is_alphabetic(c.cp);
    pos += c.size;
  }
  // "mp3" sets both flags, while "2024" sets only `digit` and is not a compound.
  return digit && letter;
}

}  // namespace zidivar_lib::transforms
