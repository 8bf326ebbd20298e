#include "transforms/list_commands.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "transforms/matching.h"
#include "transforms/model_punctuation.h"
#include "transforms/spoken_punctuation.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

struct CommandRow {
  std::string_view phrase;
  CueKind kind;
  ListStyle starts = ListStyle::none;
};

constexpr std::array<CommandRow, 8> list_commands = {{
    {"bullet point", CueKind::bullet_item},
    {"new bullet", CueKind::bullet_item},
    {"next bullet", CueKind::bullet_item},
    {"bulleted list", CueKind::list_start, ListStyle::bulleted},
    {"bullet list", CueKind::list_start, ListStyle::bulleted},
    {"numbered list", CueKind::list_start, ListStyle::numbered},
    {"number list", CueKind::list_start, ListStyle::numbered},
    {"next item", CueKind::next_item},
}};

// How the model tends to write a list start it misheard; taken only when a
// "next item" follows, since they are no words of their own.
constexpr std::array<CommandRow, 3> misheard_list_starts = {{
    {"numberlist", CueKind::list_start, ListStyle::numbered},
    {"bulletet list", CueKind::list_start, ListStyle::bulleted},
    {"bulletly list", CueKind::list_start, ListStyle::bulleted},
}};

constexpr std::string_view next_item_phrase = "next item";

constexpr std::array<std::string_view, 20> list_number_words = {
    "one",    "two",    "three",    "four",     "five",    "six",     "seven",
    "eight",  "nine",   "ten",      "eleven",   "twelve",  "thirteen", "fourteen",
    "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

constexpr std::array<std::string_view, 10> ordinal_words = {"first", "second",  "third",  "fourth", "fifth",
                                                            "sixth", "seventh", "eighth", "ninth",  "tenth"};

// After a list phrase, these make it a noun ("bullet point style").
constexpr std::array<std::string_view, 21> list_talk_words = {
    "on",        "in",     "list",    "lists",   "items",     "item",  "points",
    "style",     "styles", "format",  "formats", "formatting", "form", "forms",
    "summary",   "summaries", "layout", "structure", "notes",  "here",  "there"};

// After a list start, these begin a clause about the list ("numbered list for the team").
constexpr std::array<std::string_view, 12> list_start_clause_words = {
    "for", "from", "with", "about", "that", "which", "looks", "looked", "needs", "should", "can", "could"};

// After a list start, these report on a list that exists ("number list attached").
constexpr std::array<std::string_view, 15> list_status_words = {
    "attached", "enclosed", "included", "sent", "shared", "updated", "uploaded", "saved",
    "posted",   "printed",  "done",     "ready", "below", "above", "follows"};

constexpr std::array<std::string_view, 5> titles = {"Mr", "Ms", "Dr", "Mrs", "Prof"};

// Phrases that announce a list by themselves.
constexpr std::array<std::string_view, 5> list_triggers = {"list of", "to do list", "to-do list", "todo list",
                                                           "steps are"};
// Phrases that announce a list when a task verb follows them.
constexpr std::array<std::string_view, 4> things_triggers = {"things to", "things I want to", "things I need to",
                                                             "things I have to"};
constexpr std::array<std::string_view, 11> task_verbs = {"do",     "buy", "get",   "pack",  "bring",   "pick up",
                                                         "finish", "fix", "check", "clean", "remember"};
// Nouns that announce a list on a line that ends with a colon ("Agenda:").
constexpr std::array<std::string_view, 16> list_nouns = {
    "list",  "lists", "checklist", "steps", "ingredients", "agenda",  "tasks",   "items",
    "todo",  "to-do", "to do",     "todos", "to-dos",      "chores",  "errands", "priorities"};

// The phrases that announce a list: the triggers, then every things-trigger
// with every verb.
const std::vector<std::string>& announcing_phrases() {
  static const std::vector<std::string> phrases = [] {
    std::vector<std::string> out(list_triggers.begin(), list_triggers.end());
    for (const auto trigger : things_triggers)
      for (const auto verb : task_verbs) out.push_back(fmt::format("{} {}", trigger, verb));
    return out;
  }();
  return phrases;
}

// The run of word characters at the start (end), or nothing when there is none.
std::optional<std::string_view> word_at_start(std::string_view text) {
  const auto word = leading_word(text);
  if (word.empty()) return std::nullopt;
  return word;
}

std::optional<std::string_view> word_at_end(std::string_view text) {
  const auto word = trailing_word(text);
  if (word.empty()) return std::nullopt;
  return word;
}

// Equal bytes with A–Z folded, so equal lengths.
bool equals_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (unicode::ascii_fold(a[i]) != unicode::ascii_fold(b[i])) return false;
  return true;
}

bool in_word_table(std::string_view word, std::span<const std::string_view> table) {
  return std::any_of(table.begin(), table.end(), [&](std::string_view entry) { return equals_folded(word, entry); });
}

// A word after the phrase that shows it is talked about, not said as a command.
bool talks_about(std::string_view word) {
  return is_next_word_guard(word) || in_word_table(word, list_talk_words);
}

constexpr bool is_pause_mark(char32_t cp) {
  return cp == '!' || cp == ',' || cp == '.' || cp == ':' || cp == ';' || cp == '?' || cp == 0x2026;
}

constexpr bool is_boundary_char(char32_t cp) { return cp == '\n' || is_pause_mark(cp); }

bool phrase_at(std::string_view text, std::size_t pos, std::string_view phrase) {
  return match_word_at(text, pos, phrase, true, true).matched;
}

char32_t last_char(std::string_view text) { return decode(text, unicode::previous_start(text, text.size())).cp; }

std::string_view without_trailing_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

void strip_trailing(std::string& text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.pop_back();
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos;
}

bool starts_word_at(std::string_view text, std::size_t pos) {
  return pos == 0 || !is_word_char(decode(text, unicode::previous_start(text, pos)).cp);
}

std::optional<std::uint32_t> value_in(std::string_view word, std::span<const std::string_view> table) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (equals_folded(word, table[i])) return static_cast<std::uint32_t>(i + 1);
  return std::nullopt;
}

bool is_one_or_two_digits(std::string_view word) {
  return !word.empty() && word.size() <= 2 && std::all_of(word.begin(), word.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// One or two digits with a value other than 0.
std::optional<std::uint32_t> small_number(std::string_view word) {
  if (!is_one_or_two_digits(word)) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : word) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  if (value == 0) return std::nullopt;
  return value;
}

bool is_single_letter(std::string_view word) {
  if (word.empty()) return false;
  const auto c = decode(word, 0);
  return c.size == word.size() && unicode::is_alphabetic(c.cp);
}

std::optional<std::uint32_t> counted_point_value(std::string_view word) {
  if (word.size() > 15) return std::nullopt;
  if (auto n = value_in(word, list_number_words)) return n;
  if (auto n = value_in(word, ordinal_words)) return n;
  return small_number(word);
}

// The text ends with the phrase as a whole word (at its start, or after a
// character that is not a word character).
bool ends_with_phrase(std::string_view text, std::string_view phrase) {
  if (text.size() < phrase.size()) return false;
  const std::size_t start = text.size() - phrase.size();
  return equals_folded(text.substr(start), phrase) && starts_word_at(text, start);
}

bool is_item_line(std::string_view line) {
  if (line.starts_with("- ")) return true;
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return digits > 0 && line.substr(digits).starts_with(". ");
}

// The list phrases of one call: the table less the phrases a snippet claims,
// longest first.
struct ListContext {
  explicit ListContext(std::span<const Snippet> s) : snippets(s) {
    for (const auto& row : list_commands)
      if (!is_snippet_trigger(row.phrase, snippets)) rows.push_back(row);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CommandRow& a, const CommandRow& b) { return a.phrase.size() > b.phrase.size(); });
    next_item_free = !is_snippet_trigger(next_item_phrase, snippets);
  }

  std::span<const Snippet> snippets;
  std::vector<CommandRow> rows;
  bool next_item_free = true;
};

std::optional<ItemCue> command_at(const ListContext& ctx, std::string_view text, std::size_t pos) {
  for (const auto& row : ctx.rows)
    if (phrase_at(text, pos, row.phrase)) return ItemCue{row.kind, 0, pos, pos + row.phrase.size(), row.starts};
  return std::nullopt;
}

// The word after "number" and its spaces, when there is one.
std::optional<std::string_view> word_after_number(std::string_view text, std::size_t pos, std::size_t& word_start) {
  if (!phrase_at(text, pos, "number")) return std::nullopt;
  const std::size_t after = pos + 6;
  word_start = skip_spaces(text, after);
  if (word_start == after) return std::nullopt;
  return word_at_start(text.substr(word_start));
}

// "number two", "number 2".
std::optional<ItemCue> spoken_number_at(const ListContext& ctx, std::string_view text, std::size_t pos) {
  std::size_t start = 0;
  const auto word = word_after_number(text, pos, start);
  if (!word) return std::nullopt;
  auto value = value_in(*word, list_number_words);
  if (!value) value = small_number(*word);
  if (!value) return std::nullopt;
  const std::size_t end = start + word->size();
  if (is_snippet_trigger(text.substr(pos, end - pos), ctx.snippets)) return std::nullopt;
  return ItemCue{CueKind::spoken_number, *value, pos, end};
}

// "number 3a": the letter opens the item.
std::optional<ItemCue> number_with_letter_at(std::string_view text, std::size_t pos) {
  std::size_t start = 0;
  const auto word = word_after_number(text, pos, start);
  if (!word || word->size() < 2 || word->size() > 3) return std::nullopt;
  const auto digits = word->substr(0, word->size() - 1);
  if (!unicode::is_ascii_letter(static_cast<unsigned char>(word->back()))) return std::nullopt;
  const auto value = small_number(digits);
  if (!value) return std::nullopt;
  return ItemCue{CueKind::number_with_letter, *value, pos, start + digits.size()};
}

bool next_item_follows_in(const ListContext& ctx, std::string_view text, std::uint32_t wanted, bool newline_ends);

std::optional<ItemCue> misheard_start_at(const ListContext& ctx, std::string_view text, std::size_t pos) {
  for (const auto& row : misheard_list_starts) {
    if (is_snippet_trigger(row.phrase, ctx.snippets) || !phrase_at(text, pos, row.phrase)) continue;
    const std::size_t end = pos + row.phrase.size();
    if (next_item_follows_in(ctx, text.substr(end), 1, false)) return ItemCue{row.kind, 0, pos, end, row.starts};
  }
  return std::nullopt;
}

std::optional<ItemCue> find_cue(const ListContext& ctx, std::string_view text, std::size_t pos) {
  if (auto cue = command_at(ctx, text, pos)) return cue;
  if (auto cue = spoken_number_at(ctx, text, pos)) return cue;
  if (auto cue = number_with_letter_at(text, pos)) return cue;
  if (auto cue = misheard_start_at(ctx, text, pos)) return cue;
  return find_counted_point(text, pos);
}

bool item_content_follows_in(const ListContext& ctx, std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size()) {
      const auto c = decode(text, pos);
      if (c.cp == '\n') return false;
      if (!unicode::is_white_space(c.cp) && !is_pause_mark(c.cp)) break;
      pos += c.size;
    }
    if (pos == text.size()) return false;
    if (auto cue = command_at(ctx, text, pos)) {
      pos = cue->end;
    } else if (auto number = spoken_number_at(ctx, text, pos)) {
      pos = number->end;
    } else {
      return true;
    }
  }
}

bool next_item_follows_in(const ListContext& ctx, std::string_view text, std::uint32_t wanted, bool newline_ends) {
  if (!ctx.next_item_free) return false;
  std::uint32_t counted = 0;
  std::size_t word_starts = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    const bool space_next = pos + c.size < text.size() && text[pos + c.size] == ' ';
    if (is_sentence_end(c.cp) && space_next) return false;
    if (c.cp == '\n' && (newline_ends || (pos + 1 < text.size() && text[pos + 1] == '\n'))) return false;
    if (!in_word && is_word_char(c.cp)) {
      ++word_starts;
      if (phrase_at(text, pos, next_item_phrase)) {
        const std::size_t after = pos + next_item_phrase.size();
        bool counts = item_content_follows_in(ctx, text.substr(after));
        if (counts && after < text.size() && text[after] == ' ') {
          const auto word = word_at_start(text.substr(skip_spaces(text, after)));
          counts = !word || !talks_about(*word);
        }
        if (counts) {
          if (++counted == wanted) return true;
          word_starts = 0;
          in_word = false;
          pos = after;
          continue;
        }
      } else if (word_starts >= 7) {
        return false;
      }
    }
    in_word = is_word_char(c.cp);
    pos += c.size;
  }
  return false;
}

struct ListState {
  ListStyle style = ListStyle::none;
  std::uint32_t counter = 1;
  bool after_marker = false;
  bool sentence_ended = false;
};

struct Accepted {
  std::size_t pos;  // where the item's words begin
  ListState state;
  bool swallowed = false;
};

// An "and" left before the next item goes when a pause came before it or
// the item has words of its own ("- and" stays).
bool trailing_and_goes(std::string_view out) {
  const auto word = word_at_end(out);
  if (!word || !equals_folded(*word, "and")) return false;
  const auto before = out.substr(0, out.size() - 3);
  if (before.empty() || before.back() != ' ') return false;
  const auto rest = without_trailing_spaces(before);
  if (!rest.empty() && is_pause_mark(last_char(rest))) return true;
  const auto item = current_item_content(out);
  return item && item->size() > 3;
}

void remove_trailing_and(std::string& out) {
  if (!trailing_and_goes(out)) return;
  out.resize(out.size() - 3);
  strip_trailing(out, " ");
  strip_trailing(out, ",;");
  strip_trailing(out, " ");
}

void write_item(std::string& out, std::string_view marker, bool colon) {
  strip_trailing(out, " ");
  strip_trailing(out, ",;");
  strip_trailing(out, " ");
  remove_trailing_and(out);
  if (colon && ends_with_word_char(out)) out.push_back(':');
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  out += marker;
}

// Nothing but spaces left, or the last character ends a sentence or a line.
bool output_ends_sentence(std::string_view out) {
  const auto rest = without_trailing_spaces(out);
  if (rest.empty()) return true;
  const char32_t last = last_char(rest);
  return is_sentence_end(last) || last == '\n';
}

// A "number two" later in the text, at a boundary, with words to fill it.
bool number_two_ahead(const ListContext& ctx, std::string_view text, std::size_t from) {
  for (std::size_t pos = from; pos < text.size(); pos += decode(text, pos).size) {
    if (!starts_word_at(text, pos)) continue;
    const auto cue = spoken_number_at(ctx, text, pos);
    if (!cue || cue->value != 2) continue;
    const auto before = without_trailing_spaces(text.substr(0, pos));
    bool placed = !before.empty() && is_boundary_char(last_char(before));
    if (!placed && !before.empty()) {
      // A single capital ahead of it, as in ". B number two".
      const char letter = before.back();
      const auto ahead = without_trailing_spaces(before.substr(0, before.size() - 1));
      placed = letter >= 'A' && letter <= 'Z' && letter != 'I' && !ahead.empty() &&
               is_boundary_char(last_char(ahead));
    }
    if (placed && item_content_follows_in(ctx, text.substr(cue->end))) return true;
  }
  return false;
}

// The last line of the output's last paragraph, the line that may announce a list.
std::optional<std::string_view> announcing_line(std::string_view out) {
  const std::size_t blank = out.rfind("\n\n");
  std::string_view piece = blank == std::string_view::npos ? out : out.substr(blank + 2);
  if (piece.ends_with('\n')) piece.remove_suffix(1);
  const std::size_t newline = piece.rfind('\n');
  const auto line = newline == std::string_view::npos ? piece : piece.substr(newline + 1);
  if (line.empty()) return std::nullopt;
  return line;
}

std::string_view announcing_sentence(std::string_view line) {
  while (!line.empty()) {
    const std::size_t prev = unicode::previous_start(line, line.size());
    const char32_t cp = decode(line, prev).cp;
    if (cp != ' ' && !is_pause_mark(cp)) break;
    line = line.substr(0, prev);
  }
  for (std::size_t i = line.size(); i-- > 1;) {
    if (line[i] == ' ' && is_sentence_end(static_cast<unsigned char>(line[i - 1]))) return line.substr(i + 1);
  }
  return line;
}

bool announces_list(std::string_view sentence, bool colon) {
  for (const auto& phrase : announcing_phrases())
    if (find_word(sentence, phrase)) return true;
  if (colon)
    for (const auto noun : list_nouns)
      if (find_word(sentence, noun)) return true;
  return false;
}

// A point 2 further on, before a blank line, at a boundary and with words.
bool second_point_follows(const ListContext& ctx, std::string_view text, std::size_t from) {
  const std::size_t limit = std::min(text.find("\n\n", from), text.size());
  for (std::size_t pos = from; pos < limit; pos += decode(text, pos).size) {
    if (!starts_word_at(text, pos)) continue;
    const auto point = find_counted_point(text, pos);
    if (!point || point->value != 2) continue;
    if (at_item_boundary(text.substr(0, pos), decode(text, pos).cp) &&
        item_content_follows_in(ctx, text.substr(point->end)))
      return true;
  }
  return false;
}

// Whether the first counted point may open a list: something right before
// it announced one, and a second point follows.
bool counted_list_opens(const ListContext& ctx, std::string_view text, const ItemCue& cue, std::string_view out) {
  const auto line = announcing_line(out);
  if (!line || is_item_line(*line)) return false;
  const bool colon = without_trailing_spaces(*line).ends_with(':');
  if (!announces_list(announcing_sentence(*line), colon)) return false;

  std::string_view tail = out;
  while (!tail.empty() && (tail.back() == ' ' || is_pause_mark(last_char(tail))))
    tail = tail.substr(0, unicode::previous_start(tail, tail.size()));
  for (const auto& row : list_commands)
    if (ends_with_phrase(tail, row.phrase)) return false;

  if (!at_item_boundary(out, decode(text, cue.start).cp)) {
    const auto trimmed = without_trailing_spaces(out);
    const auto& phrases = announcing_phrases();
    if (std::none_of(phrases.begin(), phrases.end(),
                     [&](const std::string& phrase) { return ends_with_phrase(trimmed, phrase); }))
      return false;
  }
  return second_point_follows(ctx, text, cue.end);
}

std::string numbered_marker(std::uint32_t n) { return fmt::format("{}. ", n); }

// Whether the cue starts an item where it stands; on acceptance the item's
// line break and marker have been written.
std::optional<Accepted> start_list_item(const ListContext& ctx, std::string_view text, const ItemCue& cue,
                                        const ListState& state, std::string& out) {
  const std::size_t n = text.size();
  std::size_t q = cue.end;

  // 1. "item b": the letter names the item.
  if (cue.kind == CueKind::list_start || cue.kind == CueKind::next_item) {
    std::size_t r = q;
    while (r < n && (text[r] == ' ' || text[r] == ',' || text[r] == ':' || text[r] == ';')) ++r;
    if (phrase_at(text, r, "item")) {
      const std::size_t item_end = r + 4;
      const std::size_t letter = skip_spaces(text, item_end);
      const auto word = letter > item_end ? word_at_start(text.substr(letter)) : std::nullopt;
      if (word && is_single_letter(*word)) {
        const std::size_t after = skip_spaces(text, letter + word->size());
        const bool closes = after == n || text[after] == '\n' || is_pause_mark(decode(text, after).cp) ||
                            phrase_at(text, after, next_item_phrase);
        if (closes && (cue.kind == CueKind::next_item || next_item_follows_in(ctx, text.substr(item_end), 1, false)))
          q = item_end;
      }
    }
  }

  // 2. Words must follow to fill the item.
  std::size_t c = q;
  bool only_spaces = true;
  while (c < n) {
    const auto ch = decode(text, c);
    if (ch.cp == '\n' || (!unicode::is_white_space(ch.cp) && !is_pause_mark(ch.cp))) break;
    only_spaces = only_spaces && ch.cp == ' ';
    c += ch.size;
  }
  if (!item_content_follows_in(ctx, text.substr(q))) return std::nullopt;

  // 3. The phrase talked about rather than said as a command.
  if (only_spaces) {
    if (const auto word = word_at_start(text.substr(c))) {
      if (talks_about(*word)) return std::nullopt;
      if (cue.kind == CueKind::list_start) {
        if (in_word_table(*word, list_start_clause_words) && output_ends_sentence(out)) {
          const std::size_t line_end = std::min(text.find('\n', c), n);
          if (!find_word(text.substr(c, line_end - c), next_item_phrase)) return std::nullopt;
        }
        if (in_word_table(*word, list_status_words) &&
            !probe_further_item(text.substr(c), cue.starts == ListStyle::numbered, ctx.snippets))
          return std::nullopt;
      }
    }
  }

  // 4. Said again right after a marker: no empty item.
  if (state.after_marker) {
    const bool command =
        cue.kind == CueKind::bullet_item || cue.kind == CueKind::list_start || cue.kind == CueKind::next_item;
    const bool same_number = (cue.kind == CueKind::spoken_number || cue.kind == CueKind::number_with_letter) &&
                             state.style == ListStyle::numbered && cue.value == state.counter;
    if (command || same_number) return Accepted{c, state, true};
  }

  // 5. Where the cue stands.
  bool at_boundary = false;
  bool open_position = false;
  const auto before = without_trailing_spaces(out);
  if (before.empty() || is_boundary_char(last_char(before))) {
    at_boundary = open_position = true;
  } else {
    if (is_word_char(last_char(before))) {
      bool check = true;
      if (cue.kind == CueKind::next_item || cue.kind == CueKind::spoken_number ||
          cue.kind == CueKind::number_with_letter) {
        // After an item named by a letter or a number, the cue may follow it directly.
        const auto item = current_item_content(out);
        if (item && is_single_letter(*item)) check = false;
        if (item && cue.kind == CueKind::next_item &&
            (value_in(*item, list_number_words) || is_one_or_two_digits(*item)))
          check = false;
      }
      if (check) {
        const auto word = word_at_end(before);
        if (word && (is_previous_word_guard(*word) || is_compound_token(*word))) return std::nullopt;
      }
    }
    open_position = state.style != ListStyle::none && !state.sentence_ended;
  }

  // 6. By kind.
  ListState next = state;
  std::string marker;
  bool colon = false;
  switch (cue.kind) {
    case CueKind::bullet_item:
      if (!open_position) return std::nullopt;
      next.style = ListStyle::bulleted;
      marker = "- ";
      break;
    case CueKind::list_start:
      if (!open_position && !next_item_follows_in(ctx, text.substr(q), 2, true)) return std::nullopt;
      next.style = cue.starts;
      if (cue.starts == ListStyle::numbered) {
        next.counter = 1;
        marker = numbered_marker(1);
      } else {
        marker = "- ";
      }
      break;
    case CueKind::next_item:
      if (!open_position || state.style == ListStyle::none) return std::nullopt;
      if (state.style == ListStyle::bulleted) {
        marker = "- ";
      } else {
        next.counter = state.counter + 1;
        marker = numbered_marker(next.counter);
      }
      break;
    case CueKind::spoken_number: {
      const bool continues = state.style == ListStyle::numbered && cue.value == state.counter + 1;
      if (cue.value == 1 && open_position && number_two_ahead(ctx, text, q)) {
        next.style = ListStyle::numbered;
        next.counter = 1;
      } else if (continues) {
        next.counter = cue.value;
      } else {
        return std::nullopt;
      }
      marker = numbered_marker(next.counter);
      break;
    }
    case CueKind::number_with_letter: {
      if (state.style != ListStyle::numbered || cue.value != state.counter + 1 || !at_boundary) return std::nullopt;
      std::size_t pos = skip_spaces(text, q + 1);
      if (pos < n && !is_boundary_char(decode(text, pos).cp)) return std::nullopt;
      while (pos < n) {
        const auto ch = decode(text, pos);
        if (!unicode::is_white_space(ch.cp) && !is_pause_mark(ch.cp)) break;
        pos += ch.size;
      }
      if (const auto word = word_at_start(text.substr(pos));
          word && talks_about(*word))
        return std::nullopt;
      next.counter = cue.value;
      marker = numbered_marker(cue.value);
      break;
    }
    case CueKind::counted_point:
      if (cue.value == 1) {
        if (state.style != ListStyle::none || !counted_list_opens(ctx, text, cue, out)) return std::nullopt;
        next.style = ListStyle::numbered;
        colon = true;
      } else if (state.style != ListStyle::numbered || cue.value != state.counter + 1 ||
                 !at_item_boundary(out, decode(text, cue.start).cp)) {
        return std::nullopt;
      }
      next.counter = cue.value;
      marker = numbered_marker(cue.value);
      break;
  }

  // 7. The line break and the marker.
  write_item(out, marker, colon);
  next.after_marker = true;
  next.sentence_ended = false;
  return Accepted{c, next};
}

// The '.' after a title or an abbreviation ("Dr.", "e.g.") ends no sentence.
bool dot_ends_no_sentence(std::string_view out) {
  std::size_t start = out.size();
  while (start > 0) {
    const std::size_t prev = unicode::previous_start(out, start);
    if (!unicode::is_alphabetic(decode(out, prev).cp)) break;
    start = prev;
  }
  return in_word_table(out.substr(start), titles) || ends_with_abbreviation(out);
}

// Capitalise the item's first letter, unless the word already has capitals
// ("iPhone", "eBay") or it is a snippet trigger, which keeps its letters.
bool capitalises_at(const ListContext& ctx, std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size()) {
    const auto c = decode(text, end);
    if (!unicode::is_alphabetic(c.cp)) break;
    if (unicode::is_uppercase(c.cp)) return false;
    end += c.size;
  }
  if (end == pos) return false;
  for (const auto& snippet : ctx.snippets)
    for (const auto variant : split_trigger_variants(snippet.trigger))
      if (phrase_at(text, pos, trim_word_edges(variant))) return false;
  return true;
}

enum class Probe { off, bulleted, numbered };

struct WalkResult {
  std::string text;
  bool further_item = false;  // the probe's answer
};

WalkResult walk(const ListContext& ctx, std::string_view text, bool capitalise_items, bool ended_with_break,
                Probe probe) {
  WalkResult result;
  std::string& out = result.text;
  out.reserve(text.size() + 8);
  ListState state;
  if (probe != Probe::off) {
    out = probe == Probe::numbered ? "1. " : "- ";
    state.style = probe == Probe::numbered ? ListStyle::numbered : ListStyle::bulleted;
    state.after_marker = true;
  }
  bool capitalise_next = false;
  bool in_word = false;

  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!in_word) {
      std::optional<Accepted> accepted;
      std::optional<ItemCue> cue = find_cue(ctx, text, pos);
      if (cue) {
        if (probe != Probe::off && cue->kind == CueKind::list_start) return result;
        accepted = start_list_item(ctx, text, *cue, state, out);
      } else if (state.style == ListStyle::none && phrase_at(text, pos, "and")) {
        // "… and numbered list eggs next item …": the "and" goes with the start.
        const std::size_t start = skip_spaces(text, pos + 3);
        if (start > pos + 3) {
          auto joined = command_at(ctx, text, start);
          if (joined && (joined->kind != CueKind::list_start ||
                         !next_item_follows_in(ctx, text.substr(joined->end), 1, false)))
            joined.reset();
          if (!joined) joined = misheard_start_at(ctx, text, start);
          if (joined) {
            cue = joined;
            accepted = start_list_item(ctx, text, *joined, state, out);
          }
        }
      }
      if (accepted) {
        if (probe == Probe::bulleted) {
          result.further_item = cue->kind == CueKind::bullet_item || cue->kind == CueKind::next_item;
          return result;
        }
        if (probe == Probe::numbered) {
          result.further_item =
              !accepted->swallowed && accepted->state.style == ListStyle::numbered && accepted->state.counter == 2;
          return result;
        }
        pos = accepted->pos;
        state = accepted->state;
        capitalise_next = capitalise_items;
        in_word = false;
        continue;
      }
    }

    const auto c = decode(text, pos);
    if (state.style != ListStyle::none && c.cp == '\n' && current_item_content(out)) strip_trailing(out, " ,;");
    const bool line_start = out.empty() || out.back() == '\n';
    const bool ends_sentence = is_sentence_end(c.cp) && pos + c.size < text.size() && text[pos + c.size] == ' ' &&
                               !(c.cp == '.' && dot_ends_no_sentence(out));
    const auto piece = text.substr(pos, c.size);
    if (capitalise_next && !unicode::is_white_space(c.cp)) {
      capitalise_next = false;
      out += capitalises_at(ctx, text, pos) ? unicode::to_upper(piece) : std::string(piece);
    } else {
      out += piece;
    }

    // Markers are written, never copied: any other text opening a line, or a
    // blank line, closes the list.
    if (state.style != ListStyle::none &&
        ((c.cp == '\n' && out.ends_with("\n\n")) || (!unicode::is_white_space(c.cp) && line_start))) {
      if (probe != Probe::off) return result;
      state.style = ListStyle::none;
    }
    if (ends_sentence) state.sentence_ended = true;
    if (!unicode::is_white_space(c.cp)) state.after_marker = false;
    in_word = is_word_char(c.cp);
    pos += c.size;
  }

  if (probe == Probe::off && ended_with_break && state.style != ListStyle::none && current_item_content(out)) {
    // The dictation goes on in its next piece: leave the item ready for it.
    strip_trailing(out, " ,;");
    remove_trailing_and(out);
    strip_trailing(out, " ,;");
  }
  return result;
}

}  // namespace

std::optional<ItemCue> find_counted_point(std::string_view text, std::size_t pos) {
  const auto word = word_at_start(text.substr(pos));
  if (!word) return std::nullopt;
  const auto value = counted_point_value(*word);
  if (!value) return std::nullopt;
  const std::size_t end = pos + word->size();
  if (end >= text.size() || (text[end] != ',' && text[end] != ':' && text[end] != ';')) return std::nullopt;
  std::size_t next = end;
  while (next < text.size()) {
    const auto c = decode(text, next);
    if (c.cp != ' ' && !is_pause_mark(c.cp)) break;
    next += c.size;
  }
  // "one, two, three" counts; it lists nothing.
  if (const auto following = word_at_start(text.substr(next)); following && counted_point_value(*following))
    return std::nullopt;
  return ItemCue{CueKind::counted_point, *value, pos, end};
}

bool at_item_boundary(std::string_view before, char32_t first) {
  const auto rest = without_trailing_spaces(before);
  if (rest.empty() || is_boundary_char(last_char(rest))) return true;
  return (first >= 'A' && first <= 'Z') || (first >= 0xC0 && unicode::is_uppercase(first));
}

std::optional<std::string_view> current_item_content(std::string_view output) {
  const std::size_t newline = output.rfind('\n');
  const auto line = newline == std::string_view::npos ? output : output.substr(newline + 1);
  if (!is_item_line(line)) return std::nullopt;
  auto words = line.substr(line.find(' ') + 1);
  while (!words.empty()) {
    const std::size_t prev = unicode::previous_start(words, words.size());
    const char32_t cp = decode(words, prev).cp;
    if (cp != ' ' && !is_pause_mark(cp)) break;
    words = words.substr(0, prev);
  }
  return words;
}

bool item_content_follows(std::string_view text, std::span<const Snippet> snippets) {
  return item_content_follows_in(ListContext(snippets), text);
}

bool next_item_follows(std::string_view text, std::uint32_t wanted, bool newline_ends,
                       std::span<const Snippet> snippets) {
  return next_item_follows_in(ListContext(snippets), text, wanted, newline_ends);
}

bool probe_further_item(std::string_view text, bool numbered, std::span<const Snippet> snippets) {
  return walk(ListContext(snippets), text, false, false, numbered ? Probe::numbered : Probe::bulleted).further_item;
}

std::string format_list_commands(std::string_view text, std::span<const Snippet> snippets, bool capitalise_items,
                                 bool ended_with_break) {
  if (text.empty()) return {};
  return walk(ListContext(snippets), text, capitalise_items, ended_with_break, Probe::off).text;
}

}  // namespace zidivar_lib::transforms
