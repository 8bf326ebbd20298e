#include "transforms/backtrack.h"

#include <algorithm>
#include <array>
#include <optional>

#include "transforms/casing.h"
#include "transforms/fillers.h"
#include "transforms/matching.h"
#include "transforms/spoken_numbers.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;
using unicode::previous_start;

// A correction that starts with one of these is a new statement, not a
// correction of single words.
constexpr std::string_view opener_words[] = {
    "i",      "i'll",   "i'm",    "i'd",   "i've",    "we",      "we'll",  "we're",   "we'd", "we've",
    "you",    "you'll", "you're", "you'd", "you've",  "he",      "he'll",  "he's",    "he'd", "she",
    "she'll", "she's",  "she'd",  "they",  "they'll", "they're", "they'd", "they've", "it",   "it's",
    "it'll",  "let's",  "or",     "so",    "then",    "and",     "but",
};

// Their full stop does not end a clause.
constexpr std::string_view titles[] = {"mr", "ms", "dr", "mrs", "prof"};

// "There is no wait" says something is missing; a word like these before it
// makes "no wait" part of the sentence.
constexpr std::string_view state_words[] = {"is",   "be",   "was",  "are",  "has",    "had",    "were",
                                            "been", "have", "with", "it's", "that's", "here's", "there's"};

// Right after "no wait" these make it a noun phrase ("no wait time").
constexpr std::string_view noun_phrase_words[] = {
    "so",     "or",     "at",      "in",       "on",    "to",    "and",   "but",   "yet",   "for",
    "when",   "from",   "till",    "with",     "which", "since", "while", "until", "after", "though",
    "during", "before", "because", "although", "list",  "time",  "lists", "times", "staff", "policy",
};

// After "no wait" and a comma these keep it a noun phrase when a state word came before.
constexpr std::string_view after_comma_words[] = {"so",    "or",    "and",   "but",    "yet",     "when",
                                                  "which", "since", "while", "though", "because", "although"};

template <std::size_t N>
bool in_list(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

std::string normalized(std::string_view token) { return normalize_word(token, true); }

bool holds(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

template <class Pred>
bool any_char(std::string_view text, Pred pred) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    if (pred(c.cp)) return true;
    pos += c.size;
  }
  return false;
}

bool holds_clause_punctuation(std::string_view text) { return any_char(text, is_clause_punctuation); }

bool holds_word_char(std::string_view text) { return any_char(text, is_word_char); }

// '!' or '?', or a '.' that is not part of an ellipsis.
bool holds_sentence_end(std::string_view text) {
  return holds(text, "!") || holds(text, "?") || (holds(text, ".") && !holds(text, ".."));
}

bool ends_with(std::string_view text, bool (*pred)(char32_t)) {
  return !text.empty() && pred(decode(text, previous_start(text, text.size())).cp);
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const std::size_t prev = previous_start(text, text.size());
    if (!unicode::is_white_space(decode(text, prev).cp)) break;
    text = text.substr(0, prev);
  }
  return text;
}

bool ends_sentence(std::string_view text) {
  const auto kept = trim_end(text);
  return !kept.empty() && is_sentence_end(static_cast<unsigned char>(kept.back()));
}

std::optional<char32_t> first_letter(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    if (unicode::is_alphabetic(c.cp)) return c.cp;
    pos += c.size;
  }
  return std::nullopt;
}

bool starts_with_capital(std::string_view text) {
  const auto letter = first_letter(text);
  return letter && unicode::is_uppercase(*letter);
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto c = decode(text, pos);
    if (!unicode::is_white_space(c.cp)) break;
    pos += c.size;
  }
  return pos;
}

std::size_t token_end(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto c = decode(text, pos);
    if (unicode::is_white_space(c.cp)) break;
    pos += c.size;
  }
  return pos;
}

// The tokens that hold a word character within [from, to).
std::vector<Span> clause_tokens(std::string_view text, std::size_t from, std::size_t to) {
  std::vector<Span> tokens;
  const auto part = text.substr(0, to);
  for (std::size_t pos = skip_white_space(part, from); pos < to; pos = skip_white_space(part, pos)) {
    const std::size_t end = token_end(part, pos);
    if (holds_word_char(part.substr(pos, end - pos))) tokens.push_back({pos, end});
    pos = end;
  }
  return tokens;
}

bool is_title_stop(std::string_view text, std::size_t stop) {
  std::size_t start = stop;
  while (start > 0) {
    const std::size_t prev = previous_start(text, start);
    if (!unicode::is_alphabetic(decode(text, prev).cp)) break;
    start = prev;
  }
  const auto letters = text.substr(start, stop - start);
  return std::any_of(std::begin(titles), std::end(titles),
                     [&](std::string_view title) { return equal_folded(letters, title); });
}

// Whether a continuation byte at `pos` belongs to the character before it.
bool inside_character(std::string_view text, std::size_t pos) {
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    if ((static_cast<unsigned char>(text[pos - back]) & 0xC0) != 0x80) return decode(text, pos - back).size > back;
  }
  return false;
}

bool is_letters_only(std::string_view token) {
  return !any_char(token, [](char32_t cp) { return is_word_char(cp) && !unicode::is_alphabetic(cp); });
}

class Backtrack {
 public:
  explicit Backtrack(std::span<const std::string> triggers) {
    for (const auto& trigger : triggers) {
      if (unicode::trim_white_space(trigger).empty()) continue;
      const auto& phrase = triggers_.emplace_back(split_phrase(trigger));
      // A one-word phrase is matched as it stands, white space and all.
      const char first = phrase.words.size() > 1 ? phrase.words[0][0] : phrase.whole[0];
      first_bytes_[static_cast<unsigned char>(first)] = true;
      first_bytes_[static_cast<unsigned char>(unicode::ascii_fold(first))] = true;
      if (first >= 'a' && first <= 'z') first_bytes_[static_cast<unsigned char>(first - ('a' - 'A'))] = true;
    }
  }

  bool any() const { return !triggers_.empty(); }

  // The trigger to apply next: the valid occurrence that starts first, and of
  // those at one place the trigger that comes first in the list.
  std::optional<Span> next_trigger(std::string_view text) const {
    // Most positions are passed over on their first byte; a word may start
    // only where the character before is not a word character.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      const auto byte = static_cast<unsigned char>(text[pos]);
      if (!first_bytes_[byte] || ((byte & 0xC0) == 0x80 && inside_character(text, pos))) continue;
      if (pos > 0 && is_word_char(decode(text, previous_start(text, pos)).cp)) continue;
      for (const auto& trigger : triggers_) {
        const auto found = match_phrase_at(text, pos, trigger);
        if (found && (!is_plain_no_wait(text, *found) || no_wait_is_correction(text, *found))) return found;
      }
    }
    return std::nullopt;
  }

  // The text rebuilt with the trigger applied.
  std::string apply(std::string_view text, Span trigger) const {
    const Around a = look_around(text, trigger);
    if (a.follower && !a.detached && (!a.separator_end || a.gap_punctuation)) {
      return replace(text, trigger, a, is_plain_no_wait(text, trigger));
    }
    // A trigger that ends a sentence of its own, or stands apart from the
    // words before it, takes back only itself; otherwise the clause goes.
    std::size_t erase_start = trigger.start;
    if (!(a.separator_end && !a.gap_punctuation) && !a.detached) {
      if (a.clause_found) {
        erase_start = a.clause_start;
      } else if (a.separator_end && a.gap_punctuation) {
        erase_start = 0;
      }
    }
    return take_back(text, trigger, a, erase_start);
  }

 private:
  // How the replacement words find the words they replace.
  enum class Rule { number_swap, anchor, later_anchor, last_word };

  struct Around {
    std::size_t clause_end;  // before the separator: white space and clause punctuation
    std::size_t clause_start;
    bool clause_found;
    std::size_t follower_pos;  // the first word character after the trigger, or the end
    std::string_view separator;
    std::string_view gap;
    bool separator_end;
    bool gap_punctuation;
    bool follower;
    bool detached;
  };

  bool trigger_at(std::string_view text, std::size_t pos) const {
    return std::any_of(triggers_.begin(), triggers_.end(),
                       [&](const SplitPhrase& t) { return match_phrase_at(text, pos, t).has_value(); });
  }

  // "no wait" said as two words with nothing but white space between.
  static bool is_plain_no_wait(std::string_view text, Span found) {
    const auto said = text.substr(found.start, found.end - found.start);
    if (said.size() < 7 || !match_word_at(said, 0, "no", true, false).matched ||
        !match_word_at(said, said.size() - 4, "wait", true, false).matched) {
      return false;
    }
    const auto between = said.substr(2, said.size() - 6);
    return !between.empty() && !any_char(between, [](char32_t cp) { return !unicode::is_white_space(cp); });
  }

  // "There is no wait." and "no wait time" are sentences, not corrections.
  static bool no_wait_is_correction(std::string_view text, Span found) {
    const auto before = trim_end(text.substr(0, found.start));
    std::size_t token_start = before.size();
    while (token_start > 0 && !unicode::is_white_space(decode(before, previous_start(before, token_start)).cp)) {
      token_start = previous_start(before, token_start);
    }
    const auto previous = before.substr(token_start);
    const bool state_context =
        !ends_with(previous, is_clause_punctuation) && in_list(state_words, normalized(previous));

    const auto rest = text.substr(found.end);
    if (unicode::trim_white_space(rest).empty()) return true;
    const char next = rest[0];
    if (next == '.' || next == '!' || next == '?') return !state_context || rest.starts_with("..");
    const auto first_token_from = [&](std::size_t pos) {
      const std::size_t start = skip_white_space(rest, pos);
      return normalized(rest.substr(start, token_end(rest, start) - start));
    };
    if (next == ',') return !state_context || !in_list(after_comma_words, first_token_from(1));
    return !in_list(noun_phrase_words, first_token_from(0));
  }

  Around look_around(std::string_view text, Span trigger) const {
    Around a{};
    a.clause_end = trigger.start;
    while (a.clause_end > 0) {
      const std::size_t prev = previous_start(text, a.clause_end);
      const auto cp = decode(text, prev).cp;
      if (!unicode::is_white_space(cp) && !is_clause_punctuation(cp)) break;
      a.clause_end = prev;
    }
    a.separator = text.substr(a.clause_end, trigger.start - a.clause_end);

    for (std::size_t pos = a.clause_end; pos > 0 && !a.clause_found;) {
      const std::size_t prev = previous_start(text, pos);
      const auto c = decode(text, prev);
      const std::size_t after = prev + c.size;
      if (is_clause_punctuation(c.cp) && after < text.size() && unicode::is_white_space(decode(text, after).cp) &&
          !(c.cp == '.' && is_title_stop(text, prev))) {
        a.clause_found = true;
        a.clause_start = after;
      }
      pos = prev;
    }

    a.follower_pos = trigger.end;
    while (a.follower_pos < text.size()) {
      const auto c = decode(text, a.follower_pos);
      if (is_word_char(c.cp)) break;
      a.follower_pos += c.size;
    }
    a.gap = text.substr(trigger.end, a.follower_pos - trigger.end);

    const bool at_end = a.follower_pos >= text.size();
    a.separator_end = holds_sentence_end(a.separator);
    a.gap_punctuation = at_end || holds_clause_punctuation(a.gap);
    a.follower = !at_end && !trigger_at(text, a.follower_pos);
    a.detached = a.follower && !holds_clause_punctuation(a.separator) && holds_sentence_end(a.gap);
    return a;
  }

  // The words after the trigger, up to a mark that ends them or the next trigger.
  std::vector<Span> replacement_tokens(std::string_view text, std::size_t from) const {
    std::vector<Span> tokens;
    for (std::size_t pos = from; (pos = skip_white_space(text, pos)) < text.size();) {
      const std::size_t end = token_end(text, pos);
      const auto token = text.substr(pos, end - pos);
      if (!tokens.empty() && trigger_at(text, pos)) break;
      if (!holds_word_char(token)) {
        if (holds_clause_punctuation(token)) break;
        pos = end;
        continue;
      }
      tokens.push_back({pos, end});
      if (ends_with(token, is_clause_punctuation)) break;
      pos = end;
    }
    return tokens;
  }

  // Correction with replacement words: which of the clause's words they replace.
  std::string replace(std::string_view text, Span trigger, const Around& a, bool plain_no_wait) const {
    const auto clause = clause_tokens(text, a.clause_found ? a.clause_start : 0, a.clause_end);
    const auto words = replacement_tokens(text, a.follower_pos);
    const auto word_of = [&](const Span& s) { return normalized(text.substr(s.start, s.end - s.start)); };
    std::vector<std::string> said;
    said.reserve(clause.size());
    for (const auto& s : clause) said.push_back(word_of(s));
    std::vector<std::string> spoken;
    spoken.reserve(words.size());
    for (const auto& s : words) spoken.push_back(word_of(s));
    const std::size_t n = said.size();
    const std::size_t r = spoken.size();

    const auto nearest = [&](const std::string& word) -> std::optional<std::size_t> {
      for (std::size_t k = n; k > 0 && k + 6 > n; --k) {
        if (said[k - 1] == word) return k - 1;
      }
      return std::nullopt;
    };

    std::optional<Rule> rule;
    std::size_t start = 0;
    std::optional<std::size_t> tail;  // the first clause word kept after the replacement
    if (r == 1 && n >= 2 && is_number_token(spoken[0]) && is_number_token(said[n - 2]) &&
        is_letters_only(text.substr(clause[n - 1].start, clause[n - 1].end - clause[n - 1].start))) {
      rule = Rule::number_swap;
      start = n - 2;
      tail = n - 1;
    } else if (const auto k = n == 0 ? std::nullopt : nearest(spoken[0])) {
      rule = Rule::anchor;
      start = *k;
      const std::size_t end_word = *k + r - 1;
      if (r >= 2 && end_word + 1 < n && said[end_word] == spoken[r - 1]) tail = end_word + 1;
    } else if (n != 0 && !in_list(opener_words, spoken[0])) {
      for (std::size_t j = 1; j < r && !rule; ++j) {
        const auto hit = nearest(spoken[j]);
        if (!hit || r - j < n - *hit) continue;
        if (!std::equal(said.begin() + static_cast<std::ptrdiff_t>(*hit), said.end(),
                        spoken.begin() + static_cast<std::ptrdiff_t>(j))) {
          continue;
        }
        rule = Rule::later_anchor;
        start = *hit + 1 == n && *hit > 0 ? *hit - 1 : *hit;
      }
    }
    if (!rule) {
      if (n == 0 || in_list(opener_words, spoken[0])) {
        // Nothing is taken back: the trigger and what stands around it go.
        std::string out(text.substr(0, trigger.start));
        const auto erased = text.substr(trigger.start, a.follower_pos - trigger.start);
        out += upper_if_erased_capital(text.substr(a.follower_pos), out, erased);
        return out;
      }
      rule = Rule::last_word;
      start = n - 1;
    }

    const std::string_view kept_before = text.substr(0, clause[start].start);
    std::string_view replacement = text.substr(a.follower_pos, words.back().end - a.follower_pos);
    std::string_view closing;  // the clause punctuation that ended the replacement goes after the tail
    if (tail) {
      std::size_t cut = replacement.size();
      while (cut > 0 && is_clause_punctuation(decode(replacement, previous_start(replacement, cut)).cp)) {
        cut = previous_start(replacement, cut);
      }
      closing = replacement.substr(cut);
      replacement = replacement.substr(0, cut);
    }

    const auto replaced_word = text.substr(clause[start].start, clause[start].end - clause[start].start);
    const bool capital = starts_with_capital(replaced_word);
    std::string cased;
    if (rule == Rule::number_swap) {
      cased = capital ? capitalise_first_word(replacement) : lowercase_first_word(replacement);
    } else if (capital && ends_sentence_or_empty(kept_before)) {
      cased = capitalise_first_word(replacement);
    } else if (!capital && lowers_case(*rule, r, a, plain_no_wait)) {
      cased = lowercase_first_word(replacement);
    } else {
      cased = replacement;
    }

    std::string out(kept_before);
    out += cased;
    if (tail) {
      out += ' ';
      out += text.substr(clause[*tail].start, a.clause_end - clause[*tail].start);
      out += closing;
    }
    out += text.substr(words.back().end);
    return out;
  }

  static bool ends_sentence_or_empty(std::string_view kept) { return trim_end(kept).empty() || ends_sentence(kept); }

  // Whether replacement words said after a stop, with a capital the model
  // gave them, lose it where they replace a word in lower case.
  static bool lowers_case(Rule rule, std::size_t r, const Around& a, bool plain_no_wait) {
    if (rule == Rule::last_word) return r == 1 && holds_sentence_end(a.gap);
    if (rule == Rule::anchor || rule == Rule::later_anchor) {
      if (plain_no_wait) return false;
      const bool stop = holds(a.gap, ".") && !holds(a.gap, "..");
      const bool exclaim = (holds(a.gap, "!") || holds(a.gap, "?")) && !holds(a.separator, "..");
      return stop || exclaim;
    }
    return false;
  }

  // The text from the follower, its first word capitalised when it now opens
  // a sentence and the erased words did.
  static std::string upper_if_erased_capital(std::string_view from_follower, std::string_view kept,
                                             std::string_view erased) {
    if (ends_sentence_or_empty(kept) && starts_with_capital(erased)) return capitalise_first_word(from_follower);
    return std::string(from_follower);
  }

  // Taking back without replacement words, from `erase_start`.
  std::string take_back(std::string_view text, Span trigger, const Around& a, std::size_t erase_start) const {
    const auto gap_start = skip_white_space(a.gap, 0);
    const char gap_mark = gap_start < a.gap.size() ? a.gap[gap_start] : '\0';
    const bool gap_ends_sentence = gap_mark == '.' || gap_mark == '!' || gap_mark == '?';
    const auto closes = [](std::string_view kept) {
      const auto k = trim_end(kept);
      return !k.empty() && std::string_view(".!?:").find(k.back()) == std::string_view::npos;
    };

    if (a.follower_pos < text.size()) {
      std::string kept(text.substr(0, erase_start));
      if (erase_start == trigger.start && gap_ends_sentence && closes(kept)) {
        kept.resize(trim_end(kept).size());
        kept += gap_mark;
      }
      const auto erased = text.substr(erase_start, a.follower_pos - erase_start);
      std::string out = kept;
      out += ' ';
      out += upper_if_erased_capital(text.substr(a.follower_pos), kept, erased);
      return out;
    }

    std::string_view kept = trim_end(text.substr(0, erase_start));
    if (!(kept.ends_with(':') && erase_start < trigger.start)) {
      while (!kept.empty()) {
        const std::size_t prev = previous_start(kept, kept.size());
        const auto cp = decode(kept, prev).cp;
        if (!unicode::is_white_space(cp) &&
            std::u32string_view(U",:;\u2013\u2014\u2026").find(cp) == std::u32string_view::npos) {
          break;
        }
        kept = kept.substr(0, prev);
      }
    }
    std::string out(kept);
    if (a.gap.size() > 0 && (a.gap[0] == '.' || a.gap[0] == '!' || a.gap[0] == '?') && closes(out)) out += a.gap[0];
    return out;
  }

  std::vector<SplitPhrase> triggers_;
  std::array<bool, 256> first_bytes_{};  // the bytes a trigger may start with, in either case
};

}  // namespace

std::vector<std::string> default_backtrack_triggers() {
  return {"scratch that", "delete that", "strike that", "ignore that", "no wait"};
}

BacktrackResult apply_backtrack(std::string_view text, std::span<const std::string> triggers) {
  const Backtrack backtrack(triggers);
  BacktrackResult result;
  std::string current(text);
  while (backtrack.any() && result.applied < most_backtracks) {
    const auto trigger = backtrack.next_trigger(current);
    if (!trigger) break;
    current = backtrack.apply(current, *trigger);
    ++result.applied;
  }
  result.text = tidy_spacing(current);
  return result;
}

}  // namespace zidivar_lib::transforms
