/*
 * Removes filler words in two marking passes, then settles commas and spacing. The first pass
 * replaces the caller's words with a marker; the second reads that marked text, so its comma test
 * can look through words already taken out. Only then do the markers go, along with the commas
 * that set them off, and a leading capital is restored last. With the markers gone earlier,
 * nothing would show which commas belonged to a removed word.
 */
#include "transforms/fillers.h"

#include <algorithm>
#include <optional>

#include "transforms/matching.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

// Stands where a removed word was until the commas around it are settled.
// A text that already holds one is never searched for fillers.
constexpr char32_t marker = 0xFFFF;
constexpr std::string_view marker_utf8 = "\xEF\xBF\xBF";
constexpr std::string_view clause_ends = "!,.;?:";

struct Found {
  std::size_t pos;
  char32_t cp;
};

// Markers count as gaps, so in "so, um like, yes" the word "like" still finds the comma before it
// once "um" has become a marker.
bool is_gap(char32_t cp) { return cp == marker || unicode::is_white_space(cp); }

std::optional<Found> previous_significant(std::string_view text, std::size_t pos) {
  while (pos > 0) {
    pos = unicode::previous_start(text, pos);
    const auto c = decode(text, pos);
    if (!is_gap(c.cp)) return Found{pos, c.cp};
  }
  return std::nullopt;
}

std::optional<Found> next_significant(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const auto c = decode(text, pos);
    if (!is_gap(c.cp)) return Found{pos, c.cp};
    pos += c.size;
  }
  return std::nullopt;
}

// The last token of the text that holds a word character, walking back.
std::optional<std::string_view> last_word_token(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    while (end > 0 && unicode::is_white_space(decode(text, unicode::previous_start(text, end)).cp)) {
      end = unicode::previous_start(text, end);
    }
    std::size_t start = end;
    bool has_word = false;
    while (start > 0) {
      const std::size_t prev = unicode::previous_start(text, start);
      const auto c = decode(text, prev);
      if (unicode::is_white_space(c.cp)) break;
      has_word = has_word || is_word_char(c.cp);
      start = prev;
    }
    if (has_word) return text.substr(start, end - start);
    // A token of punctuation alone is stepped over, so "like !" still yields "like".
    end = start;
  }
  return std::nullopt;
}

bool short_clause(std::string_view text, std::size_t from, std::size_t to) {
  const auto words = count_words(text.substr(from, to - from));
  return words == 1 || words == 2;
}

// Whether the set-off word at [start, end) of the marked text is a filler:
// commas around it, not after another "like", and not an item of a list of
// short clauses.
bool is_set_off(std::string_view text, std::size_t start, std::size_t end) {
  const auto before = previous_significant(text, start);
  if (!before || before->cp != ',') return false;
  const auto after = next_significant(text, end);
  if (after && after->cp != ',' && !is_sentence_end(after->cp)) return false;

  if (const auto token = last_word_token(text.substr(0, before->pos))) {
    if (normalize_word(*token) == "like") return false;
  }
  // A clause of one or two words between two commas reads as a list item. In "cats, dogs, like,
  // birds" the clause " dogs" has one word, so "like" stays. The test for zero keeps `before->pos
  // - 1` from wrapping.
  if (before->pos > 0) {
    const auto q = text.find_last_of(clause_ends, before->pos - 1);
    if (q != std::string_view::npos && text[q] == ',' && short_clause(text, q + 1, before->pos)) return false;
  }
  // The same test to the right: "it was, like, red, blue" keeps "like", whereas the three words in
  // "it was, like, red and blue, then" are too many for a list item.
  if (after && after->cp == ',') {
    const auto r = text.find_first_of(clause_ends, after->pos + 1);
    if (r != std::string_view::npos && text[r] == ',' && short_clause(text, after->pos + 1, r)) return false;
  }
  return true;
}

// Walks the text trying the needles wherever a word may start (outside a
// word); `accept` may still refuse a match. Each accepted match becomes a marker.
template <class Needles, class Accept>
std::string mark_words(std::string_view text, const Needles& needles, Accept accept, std::uint64_t& count) {
  std::string out;
  out.reserve(text.size());
  bool inside_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!inside_word) {
      bool marked = false;
      for (std::string_view needle : needles) {
        if (needle.empty()) continue;
        const auto m = match_word_at(text, pos, needle, true, true);
        // `accept` gets offsets into `text`, not into `out`, where they shift once a marker has
        // replaced a word of another length.
        if (m.matched && accept(pos, m.end)) {
          out += marker_utf8;
          ++count;
          pos = m.end;
          marked = true;
          break;
        }
      }
      if (marked) continue;
    }
    const auto c = decode(text, pos);
    out.append(text, pos, c.size);
    inside_word = is_word_char(c.cp);
    pos += c.size;
  }
  return out;
}

// Takes the markers out with the commas that set the removed word off: a comma
// after it goes with the one before it; a comma before it goes when a sentence
// end or nothing follows.
std::string remove_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t dropped_comma = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    if (pos == dropped_comma) {
      pos += c.size;
      continue;
    }
    if (c.cp != marker) {
      out.append(text, pos, c.size);
      pos += c.size;
      continue;
    }
    pos += c.size;
    // Another marker is not skipped: in "I, um uh, think" the first marker sees the second and
    // leaves both commas for it to settle.
    std::optional<Found> next;
    for (std::size_t p = pos; p < text.size();) {
      const auto n = decode(text, p);
      if (!unicode::is_white_space(n.cp)) {
        next = Found{p, n.cp};
        break;
      }
      p += n.size;
    }
    std::optional<std::size_t> previous_comma;
    for (std::size_t p = out.size(); p > 0;) {
      p = unicode::previous_start(out, p);
      const auto prev = decode(out, p);
      if (unicode::is_white_space(prev.cp)) continue;
      if (prev.cp == ',') previous_comma = p;
      break;
    }
    // "I, um, think" loses both commas. The one ahead is not copied yet, so its offset is noted
    // for the main loop to skip; the one behind is already in `out` and is erased there.
    if (next && next->cp == ',') {
      dropped_comma = next->pos;
      if (previous_comma) out.erase(*previous_comma, 1);
    } else if ((!next || is_sentence_end(next->cp)) && previous_comma) {
      // "Yes, um." drops its comma here; before an ordinary word, as in "yes, um we can", the
      // comma stays.
      out.erase(*previous_comma, 1);
    }
  }
  return out;
}

struct Letter {
  std::size_t pos;
  unicode::Char c;
};

std::optional<Letter> first_letter(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    if (unicode::is_alphabetic(c.cp)) return Letter{pos, c};
    pos += c.size;
  }
  return std::nullopt;
}

bool is_capital(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return cp >= 0xC0 && unicode::is_uppercase(cp);
}

}  // namespace

std::vector<std::string> default_filler_words() { return {"um", "umm", "uh", "uhh", "er", "erm", "ah", "hmm"}; }

FillerResult remove_filler_words(std::string_view text, std::span<const std::string> fillers) {
  const bool any = std::any_of(fillers.begin(), fillers.end(), [](const auto& f) { return !f.empty(); });
  // Without a single non-empty filler the set-off words stay too, and only the spacing is
  // repaired.
  if (!any || text.find(marker_utf8) != std::string_view::npos) return {tidy_spacing(text), 0};

  std::vector<std::string_view> ordered(fillers.begin(), fillers.end());
  // Longer fillers are tried first: with "you" ahead of "you know", the shorter one would match
  // and leave "know" behind.
  std::stable_sort(ordered.begin(), ordered.end(), [](auto a, auto b) { return a.size() > b.size(); });

  std::uint64_t count = 0;
  const auto always = [](std::size_t, std::size_t) { return true; };
  const std::string marked = mark_words(text, ordered, always, count);
  const std::string set_off = mark_words(
      marked, set_off_words, [&](std::size_t s, std::size_t e) { return is_set_off(marked, s, e); }, count);
  std::string result = tidy_spacing(remove_markers(set_off));

  const auto original = first_letter(text);
  // In "Um, hello" the capital goes with the filler, so the first letter left takes it over and
  // the result is "Hello".
  if (original && is_capital(original->c.cp)) {
    if (const auto first = first_letter(result)) {
      result.replace(first->pos, first->c.size,
                     unicode::to_upper(std::string_view(result).substr(first->pos, first->c.size)));
    }
  }
  return {std::move(result), count};
}

// Once each white space run, line breaks included, is a single space, the second loop need look
// only one byte ahead to drop a space before punctuation. Bytes suffice there, because an ASCII
// byte never occurs inside a multi-byte UTF-8 character.
std::string tidy_spacing(std::string_view text) {
  std::string collapsed;
  collapsed.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    if (unicode::is_white_space(c.cp)) {
      if (collapsed.empty() || collapsed.back() != ' ') collapsed.push_back(' ');
    } else {
      collapsed.append(text, pos, c.size);
    }
    pos += c.size;
  }

  std::string out;
  out.reserve(collapsed.size());
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    const char ch = collapsed[i];
    if (ch == ' ') {
      if (i + 1 < collapsed.size() && std::string_view("!,.:;?").find(collapsed[i + 1]) != std::string_view::npos) {
        continue;
      }
    } else if (ch == ',' || ch == ':' || ch == ';') {
      // The last character that is not a space decides, so "a, , b" and "a,: b" both become "a,
      // b".
      const auto last = out.find_last_not_of(' ');
      if (last == std::string::npos || out[last] == ',' || out[last] == ':' || out[last] == ';') continue;
      if (out.back() == ' ') out.pop_back();
    }
    out.push_back(ch);
  }

  // "Um." has only "." left by now and gives an empty text. Once `start` is found, a non-space
  // character exists, so `end` cannot be npos.
  const auto start = out.find_first_not_of(" .,!?:;");
  if (start == std::string::npos) return {};
  const auto end = out.find_last_not_of(' ');
  return out.substr(start, end + 1 - start);
}

}  // namespace zidivar_lib::transforms
