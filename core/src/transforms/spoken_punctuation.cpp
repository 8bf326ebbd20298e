/*
 * Replaces spoken commands such as "comma" or "new paragraph" with marks and line feeds, unless a
 * snippet claims the phrase or the words around it show it is being talked about.
 * format_spoken_punctuation drops the claimed commands, takes off breaks said before any words,
 * and has Scan walk the rest once from left to right. Scan copies ordinary characters to its
 * output and reshapes the end of that output when it accepts a command. What came before is
 * therefore mostly judged on the output, and what comes next on the input.
 */
#include "transforms/spoken_punctuation.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "transforms/matching.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;
using unicode::previous_start;

enum class Output : std::uint8_t { comma, full_stop, question_mark, exclamation_mark, line_break, paragraph_break };

struct SpokenCommand {
  std::string_view phrase;
  Output output;
  // Said as one word it is a break only after a pause the model marked.
  bool after_pause_only = false;
};

constexpr SpokenCommand spoken_commands[] = {
    {"comma", Output::comma},
    {"period", Output::full_stop},
    {"full stop", Output::full_stop},
    {"question mark", Output::question_mark},
    {"exclamation mark", Output::exclamation_mark},
    {"exclamation point", Output::exclamation_mark},
    {"new line", Output::line_break},
    {"new paragraph", Output::paragraph_break},
    {"newline", Output::line_break, true},
};

// A command phrase directly followed by one of these stays as words, as in "comma key" or "period
// of".
constexpr std::string_view next_word_guards[] = {
    "of",      "is",        "was",       "were",      "are",       "be",         "been",   "has",   "have",   "had",
    "will",    "would",     "ends",      "ended",     "starts",    "started",    "begins", "began", "lasts",  "lasted",
    "key",     "keys",      "sign",      "symbol",    "character", "characters", "char",   "chars", "button", "splice",
    "splices", "separated", "separator", "delimited", "delimiter", "placement",  "goes",
};

// A command phrase directly preceded by one of these stays as words, as in "the comma" or "trial
// period".
constexpr std::string_view previous_word_guards[] = {
    "a",        "an",        "the",       "this",         "that",     "these",      "those",        "my",     "your",
    "his",      "her",       "its",       "our",          "their",    "one",        "each",         "every",  "any",
    "no",       "another",   "per",       "of",           "same",     "whole",      "entire",       "extra",  "single",
    "double",   "first",     "last",      "next",         "final",    "missing",    "stray",        "serial", "oxford",
    "long",     "short",     "brief",     "given",        "specific", "certain",    "fixed",        "set",    "limited",
    "extended", "initial",   "trial",     "grace",        "waiting",  "time",       "cooling",      "free",   "notice",
    "billing",  "reporting", "probation", "probationary", "holding",  "transition", "transitional", "rest",   "study",
    "lunch",    "menstrual", "insert",    "add",          "put",      "type",       "press",        "hit",    "use",
    "remove",   "delete",    "without",   "with",         "need",     "needs",      "place",
};

bool is_break(Output output) { return output == Output::line_break || output == Output::paragraph_break; }

std::string_view line_feeds_of(Output output) { return output == Output::paragraph_break ? "\n\n" : "\n"; }

// Meant for marks only: a break would fall through to '!', so accept() calls this just where the
// command is not a break.
char mark_of(Output output) {
  switch (output) {
    case Output::comma:
      return ',';
    case Output::full_stop:
      return '.';
    case Output::question_mark:
      return '?';
    default:
      return '!';
  }
}

// The speech model writes these where the speaker paused.
bool is_pause_mark(char32_t cp) { return std::u32string_view(U"!,.:;?\u2026").find(cp) != std::u32string_view::npos; }

// Leaves out the line feed, so that walks back over blanks stop at a line break.
bool is_blank(char32_t cp) { return cp != '\n' && unicode::is_white_space(cp); }

bool is_gap_char(char32_t cp) { return unicode::is_white_space(cp) || is_pause_mark(cp); }

// A mark may be written right after it.
bool is_attachable(char32_t cp) {
  return unicode::is_alphanumeric(cp) ||
         std::u32string_view(U"\"')-]\u2019\u201D").find(cp) != std::u32string_view::npos;
}

template <std::size_t N>
bool in_table(const std::string_view (&table)[N], std::string_view word) {
  if (word.empty()) return false;
  return std::any_of(std::begin(table), std::end(table), [&](std::string_view w) { return equal_folded(w, word); });
}

// The text must not be empty; callers check that first.
char32_t last_char(std::string_view text) { return decode(text, previous_start(text, text.size())).cp; }

struct Gap {
  std::size_t end;
  bool has_pause_mark;
};

// Skips white space, line feeds included, and pause marks from pos on. After the command in
// "comma, then" the gap covers ", " and has_pause_mark is set. end equals the text size when
// nothing else follows.
Gap gap_after(std::string_view text, std::size_t pos) {
  Gap gap{pos, false};
  while (gap.end < text.size()) {
    const auto c = decode(text, gap.end);
    if (!is_gap_char(c.cp)) break;
    gap.has_pause_mark = gap.has_pause_mark || is_pause_mark(c.cp);
    gap.end += c.size;
  }
  return gap;
}

// The text or one it is talking about? A next word that talks about the
// command keeps it as words, unless the speaker paused after it.
bool talked_about(std::string_view text, const Gap& gap) {
  return !gap.has_pause_mark && is_next_word_guard(leading_word(text.substr(gap.end)));
}

// Where a mark would go when written before `from`: back over blanks and the
// model's pause marks, to a character a mark may follow. Nothing when the
// walk reaches the start, a line feed or a character nothing attaches to.
std::optional<std::size_t> attach_point(std::string_view out, std::size_t from) {
  // For "hello, " the walk starts at 7 and stops at 5, right after the "o", so a new mark takes
  // the place of the comma.
  std::size_t pos = from;
  while (pos > 0) {
    const std::size_t prev = previous_start(out, pos);
    const auto cp = decode(out, prev).cp;
    if (!is_blank(cp) && !is_pause_mark(cp)) break;
    pos = prev;
  }
  if (pos == 0) return std::nullopt;
  const auto cp = last_char(out.substr(0, pos));
  if (cp == '\n' || !is_attachable(cp)) return std::nullopt;
  return pos;
}

std::size_t trailing_line_feeds_start(std::string_view out) {
  std::size_t pos = out.size();
  while (pos > 0 && out[pos - 1] == '\n') --pos;
  return pos;
}

LineBreak line_break_of(std::uint64_t line_feeds) {
  if (line_feeds == 0) return LineBreak::none;
  return line_feeds == 1 ? LineBreak::line : LineBreak::paragraph;
}

// Answers whether a snippet uses a phrase as its trigger. The whole trimmed variant must equal the
// phrase apart from case, so a trigger "comma list" does not claim "comma".
class Claims {
 public:
  explicit Claims(std::span<const Snippet> snippets) {
    for (const auto& snippet : snippets) {
      for (auto variant : split_trigger_variants(snippet.trigger)) variants_.push_back(trim_word_edges(variant));
    }
  }
  bool claims(std::string_view phrase) const {
    return std::any_of(variants_.begin(), variants_.end(), [&](std::string_view v) { return equal_folded(v, phrase); });
  }

 private:
  std::vector<std::string_view> variants_;
};

// The rows no snippet claims, longest phrase first, table order among equals.
std::vector<SpokenCommand> command_list(const Claims& claims) {
  std::vector<SpokenCommand> commands;
  for (const auto& row : spoken_commands) {
    if (!claims.claims(row.phrase)) commands.push_back(row);
  }
  std::stable_sort(commands.begin(), commands.end(),
                   [](const SpokenCommand& a, const SpokenCommand& b) { return a.phrase.size() > b.phrase.size(); });
  return commands;
}

// Walks the text once, building out_. It keeps a view of the text and a reference to the command
// list, and both must outlive it. The results are valid after run(), and take_text() goes last
// because it moves the output that trailing_break() reads.
class Scan {
 public:
  Scan(std::string_view text, const std::vector<SpokenCommand>& commands, bool kama_claimed)
      : text_(text), commands_(commands), kama_claimed_(kama_claimed) {
    out_.reserve(text.size());
  }

  void run(std::size_t pos) {
    while (pos < text_.size()) {
      // After a word character no command can begin, so the rest of the word is copied without
      // matching.
      if (in_word_) {
        pos = copy(pos);
        continue;
      }
      if (const auto* command = command_at(pos)) {
        pos = settle(pos, pos + command->phrase.size(), command->output);
      } else if (is_spoken_kama(pos)) {
        pos = settle(pos, pos + kama.size(), Output::comma);
      } else {
        pos = copy(pos);
      }
    }
  }

  std::string take_text() { return std::move(out_); }
  bool ended_with_break() const { return ended_with_break_; }

  // A break said last in a dictation piece is handed on with it.
  LineBreak trailing_break() const {
    // Counts line feeds left in the output plus those said but not written. For "hello new line
    // new line" the second break removes the first one's feed and break_count_ is 2, which makes a
    // paragraph.
    if (!ended_on_command_ || (!breaks_pending_ && !ended_with_break_)) return LineBreak::none;
    std::uint64_t line_feeds = 0;
    for (std::size_t pos = out_.size(); pos > 0;) {
      pos = previous_start(out_, pos);
      const auto cp = decode(out_, pos).cp;
      if (!unicode::is_white_space(cp)) break;
      if (cp == '\n') ++line_feeds;
    }
    return line_break_of(line_feeds + break_count_);
  }

 private:
  // The model's spelling of a "comma" said on its own after a pause.
  static constexpr std::string_view kama = "kama";

  std::size_t copy(std::size_t pos) {
    const auto c = decode(text_, pos);
    // The pending capital waits through quotes and brackets until the first letter or digit.
    if (capitalise_next_ && unicode::is_alphanumeric(c.cp)) {
      out_ += unicode::to_upper(text_.substr(pos, c.size));
      capitalise_next_ = false;
    } else {
      out_.append(text_, pos, c.size);
    }
    in_word_ = is_word_char(c.cp);
    breaks_pending_ = false;  // the output no longer ends with the breaks
    return pos + c.size;
  }

  // The first match wins, and as the list is sorted by length that is the longest phrase.
  const SpokenCommand* command_at(std::size_t pos) const {
    for (const auto& command : commands_) {
      if (command.after_pause_only && !after_pause()) continue;
      if (match_word_at(text_, pos, command.phrase, true, true).matched) return &command;
    }
    return nullptr;
  }

  // Looks at the output, so a mark just written by a command counts as a pause: in "done period
  // newline" the output ends in ". " and the break is allowed. Empty output counts too.
  bool after_pause() const {
    std::string_view out = out_;
    while (!out.empty() && out.back() == ' ') out.remove_suffix(1);
    return out.empty() || is_pause_mark(last_char(out));
  }

  // Takes the word as a comma only when the input has a pause mark both before and after it, as in
  // "one, kama, two". If the mark after it is a full stop, more text must follow, so a sentence
  // ending in the word keeps it.
  bool is_spoken_kama(std::size_t pos) const {
    if (pos == 0 || kama_claimed_) return false;
    std::size_t before = pos;
    while (before > 0 && text_[before - 1] == ' ') --before;
    if (before == 0 || !is_pause_mark(last_char(text_.substr(0, before)))) return false;
    const auto m = match_word_at(text_, pos, kama, true, true);
    if (!m.matched) return false;
    std::size_t next = m.end;
    while (next < text_.size() && text_[next] == ' ') ++next;
    if (next >= text_.size()) return false;
    const char ch = text_[next];
    if (ch == ',' || ch == ':' || ch == ';') return true;
    if (ch != '.') return false;
    while (next < text_.size() && text_[next] == '.') ++next;
    return !unicode::trim_white_space(text_.substr(next)).empty();
  }

  // Accepts or rejects the command at [pos, end) and returns where the scan
  // goes on. A rejected command's first character is copied and the scan
  // goes on inside the word, so the phrase stays as written.
  std::size_t settle(std::size_t pos, std::size_t end, Output output) {
    if (const auto next = accept(end, output)) return *next;
    return copy(pos);
  }

  // Nothing when rejected; past the text when nothing follows the command.
  std::optional<std::size_t> accept(std::size_t end, Output output) {
    const bool a_break = is_break(output);
    // Counted before the output is changed, since the branches below may cut these line feeds off.
    std::uint64_t pending_feeds = 0;
    if (breaks_pending_) {
      pending_feeds = static_cast<std::uint64_t>(std::count(out_.begin() + break_run_start_, out_.end(), '\n'));
    }

    const Gap gap = gap_after(text_, end);
    if (talked_about(text_, gap)) return std::nullopt;

    // Finds the end of the output without trailing blanks. It changes nothing yet, because the
    // command may still be rejected.
    std::size_t kept_end = out_.size();
    while (kept_end > 0 && is_blank(decode(out_, previous_start(out_, kept_end)).cp)) {
      kept_end = previous_start(out_, kept_end);
    }
    const bool blank = kept_end == 0;
    const char32_t last = blank ? 0 : last_char(std::string_view(out_).substr(0, kept_end));
    // Only a word that touches the command apart from blanks can hold it back. "the comma" is
    // rejected, but after "the," the last character is a mark and the guard is not asked.
    if (!blank && is_word_char(last)) {
      const auto word = trailing_word(std::string_view(out_).substr(0, kept_end));
      if (is_previous_word_guard(word) || is_compound_token(word)) return std::nullopt;
    }

    const bool follows = gap.end < text_.size();
    if (breaks_pending_ && a_break) {
      // A run of break commands writes at most a paragraph.
      if (follows) {
        // "new line new paragraph" would give three line feeds; the resize cuts them to two.
        out_ += line_feeds_of(output);
        if (out_.size() > break_run_start_ + 2) out_.resize(break_run_start_ + 2);
      } else {
        // Nothing follows, so the breaks are not left at the end of the text; break_count_ keeps
        // their number.
        out_.resize(break_run_start_);
      }
    } else if (breaks_pending_) {
      // The mark lands before the breaks already written.
      const auto at = attach_point(out_, break_run_start_);
      // The line feeds are lifted off and put back after the mark: "hello new line comma there"
      // turns "hello\n" into "hello,\n".
      if (!at) return std::nullopt;
      const std::string feeds = out_.substr(break_run_start_);
      out_.resize(*at);
      out_ += mark_of(output);
      if (follows) out_ += feeds;
    } else if (!a_break) {
      // A spoken mark replaces the model's marks at that place.
      if (blank) return std::nullopt;
      const auto at = attach_point(out_, kept_end);
      if (!at) return std::nullopt;
      out_.resize(*at);
      out_ += mark_of(output);
      // The scan resumes after the gap, whose blanks are never copied, so the space has to be
      // written here.
      if (follows) out_ += ' ';
    } else {
      // A break needs text before it and is not added to a line feed the input already had.
      if (blank || last == '\n') return std::nullopt;
      // Removes blanks but keeps pause marks, so "Done. new line Next" becomes "Done.\nNext".
      out_.resize(kept_end);
      if (follows) out_ += line_feeds_of(output);
    }

    ended_with_break_ = a_break && !follows;
    break_count_ = ended_with_break_ ? pending_feeds + (output == Output::paragraph_break ? 2 : 1) : 0;
    breaks_pending_ = !out_.empty() && out_.back() == '\n' && (a_break || breaks_pending_);
    // Worked out again each time, because a mark put before the breaks moves their start.
    break_run_start_ = trailing_line_feeds_start(out_);
    if (a_break) {
      // A break passes on a capital that is already due but does not ask for one: "done full stop
      // new line next" ends in "Next".
      capitalise_next_ = capitalise_next_ && follows;
    } else {
      // A comma cancels a capital still due; the other marks request one if text follows.
      capitalise_next_ = output != Output::comma && follows;
    }
    in_word_ = false;
    ended_on_command_ = !follows;
    return follows ? gap.end : text_.size();
  }

  std::string_view text_;
  const std::vector<SpokenCommand>& commands_;
  bool kama_claimed_;
  std::string out_;
  bool in_word_ = false;
  bool capitalise_next_ = false;
  bool breaks_pending_ = false;  // the output ends with line feeds that commands wrote
  // Offset in out_ of the first of those line feeds, meaningful only while breaks_pending_ is set.
  std::size_t break_run_start_ = 0;
  bool ended_with_break_ = false;
  // Line feeds said at the very end and left out of out_.
  std::uint64_t break_count_ = 0;
  bool ended_on_command_ = false;
};

struct Leading {
  std::size_t words_start;  // after the break commands taken
  LineBreak state = LineBreak::none;
};

// Break commands said before any words, with the marks around them.
Leading leading_breaks(std::string_view text, const std::vector<SpokenCommand>& commands) {
  Leading leading{gap_after(text, 0).end};
  for (;;) {
    const SpokenCommand* hit = nullptr;
    // after_pause_only is not tested, since with no words before it the start counts as a pause.
    for (const auto& command : commands) {
      if (is_break(command.output) && match_word_at(text, leading.words_start, command.phrase, true, true).matched) {
        hit = &command;
        break;
      }
    }
    if (!hit) return leading;
    const Gap gap = gap_after(text, leading.words_start + hit->phrase.size());
    // Stops before this command but keeps the breaks taken so far, so "new line new line is" gives
    // one break and leaves "new line is" as text.
    if (talked_about(text, gap)) return leading;
    if (leading.state == LineBreak::none) {
      leading.state = hit->output == Output::paragraph_break ? LineBreak::paragraph : LineBreak::line;
    } else {
      leading.state = LineBreak::paragraph;  // two breaks make a paragraph
    }
    leading.words_start = gap.end;
  }
}

bool has_content(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    if (unicode::is_alphanumeric(c.cp)) return true;
    pos += c.size;
  }
  return false;
}

}  // namespace

SpokenPunctuationResult format_spoken_punctuation(std::string_view text, std::span<const Snippet> snippets,
                                                  DeliveryKind kind) {
  const Claims claims(snippets);
  const auto commands = command_list(claims);

  SpokenPunctuationResult result;
  const Leading leading = leading_breaks(text, commands);
  std::size_t scan_start = 0;
  if (leading.state != LineBreak::none) {
    // Breaks before real words are reported in leading_break and skipped by the scan. For text
    // that is not delivered the scan starts at 0, where accept() refuses a break with nothing
    // before it, so the phrase stays as words.
    if (has_content(text.substr(leading.words_start))) {
      if (kind != DeliveryKind::not_delivered) {
        result.leading_break = leading.state;
        scan_start = leading.words_start;
      }
    } else if (kind == DeliveryKind::dictation_piece) {
      // A piece of nothing but breaks hands them on to the next piece.
      result.trailing_break = leading.state;
      return result;
    }
  }

  // This spelling is not in the command table, so command_list cannot filter it and the claim is
  // asked for separately.
  Scan scan(text, commands, claims.claims("kama"));
  scan.run(scan_start);
  result.ended_with_break = scan.ended_with_break();
  // Must come before take_text(), which empties the output this reads.
  if (kind == DeliveryKind::dictation_piece) result.trailing_break = scan.trailing_break();
  result.text = scan.take_text();
  return result;
}

// Empty when the text starts with something other than a word character; the guard tables treat
// that as no match.
std::string_view leading_word(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    const auto c = decode(text, end);
    if (!is_word_char(c.cp)) break;
    end += c.size;
  }
  return text.substr(0, end);
}

std::string_view trailing_word(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0) {
    const std::size_t prev = previous_start(text, start);
    if (!is_word_char(decode(text, prev).cp)) break;
    start = prev;
  }
  return text.substr(start);
}

bool is_next_word_guard(std::string_view word) { return in_table(next_word_guards, word); }

bool is_previous_word_guard(std::string_view word) { return in_table(previous_word_guards, word); }

bool is_snippet_trigger(std::string_view phrase, std::span<const Snippet> snippets) {
  return Claims(snippets).claims(phrase);
}

// True for a word with a hyphen or with both digits and letters, such as "24-hour" or "30day".
// accept() uses it to leave "24-hour period" alone.
bool is_compound_token(std::string_view word) {
  bool digit = false;
  bool letter = false;
  for (std::size_t pos = 0; pos < word.size();) {
    const auto c = decode(word, pos);
    if (c.cp == '-') return true;
    digit = digit || (c.cp >= '0' && c.cp <= '9');
    letter = letter || unicode::is_alphabetic(c.cp);
    pos += c.size;
  }
  return digit && letter;
}

}  // namespace zidivar_lib::transforms
