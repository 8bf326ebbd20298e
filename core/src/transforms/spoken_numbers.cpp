/*
 * Turns numbers said as words into digits and moves the dictionary marks to fit.
 * format_spoken_numbers builds a NumberPass, which splits the text into words and reads each one
 * by itself. Its rewrite() groups neighbouring number words into runs, lets RunReader cut a run
 * into segments, decides which segments convert, and lists the edits from left to right. That
 * order is fixed: find_segments fills the vectors that decide indexes, and decide fills those the
 * edit loop indexes. Words and segments are referred to by index, while edits hold byte offsets
 * into the original text.
 */
#include "transforms/spoken_numbers.h"

#include <algorithm>
#include <utility>

#include "transforms/mark_alignment.h"
#include "transforms/matching.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

struct NumberEntry {
  std::string_view word;
  NumberKind kind;
  std::uint64_t value;
};

// Ten to nineteen count as units because, like one to nine, they take no unit after them; twenty
// to ninety do.
constexpr NumberEntry number_words[] = {
    {"one", NumberKind::unit, 1},
    {"two", NumberKind::unit, 2},
    {"three", NumberKind::unit, 3},
    {"four", NumberKind::unit, 4},
    {"five", NumberKind::unit, 5},
    {"six", NumberKind::unit, 6},
    {"seven", NumberKind::unit, 7},
    {"eight", NumberKind::unit, 8},
    {"nine", NumberKind::unit, 9},
    {"ten", NumberKind::unit, 10},
    {"eleven", NumberKind::unit, 11},
    {"twelve", NumberKind::unit, 12},
    {"thirteen", NumberKind::unit, 13},
    {"fourteen", NumberKind::unit, 14},
    {"fifteen", NumberKind::unit, 15},
    {"sixteen", NumberKind::unit, 16},
    {"seventeen", NumberKind::unit, 17},
    {"eighteen", NumberKind::unit, 18},
    {"nineteen", NumberKind::unit, 19},
    {"twenty", NumberKind::tens, 20},
    {"thirty", NumberKind::tens, 30},
    {"forty", NumberKind::tens, 40},
    {"fifty", NumberKind::tens, 50},
    {"sixty", NumberKind::tens, 60},
    {"seventy", NumberKind::tens, 70},
    {"eighty", NumberKind::tens, 80},
    {"ninety", NumberKind::tens, 90},
    {"hundred", NumberKind::hundred, 100},
    {"thousand", NumberKind::scale, 1'000},
    {"million", NumberKind::scale, 1'000'000},
    {"billion", NumberKind::scale, 1'000'000'000},
};

// Ordinals that are not their cardinal with "th" added.
constexpr std::pair<std::string_view, std::string_view> irregular_ordinals[] = {
    {"first", "one"},  {"second", "two"},   {"third", "three"},    {"fifth", "five"},
    {"ninth", "nine"}, {"eighth", "eight"}, {"twelfth", "twelve"},
};

// No number word is longer; a longer word is not looked up at all.
constexpr std::size_t longest_number_word = 24;

std::string ascii_lower(std::string_view word) {
  std::string lower(word);
  for (char& ch : lower) ch = unicode::ascii_fold(ch);
  return lower;
}

// The comparison is exact, so the caller must have lowered the word first.
std::optional<NumberWordValue> cardinal(std::string_view lower) {
  for (const auto& entry : number_words) {
    if (entry.word == lower) return NumberWordValue{entry.kind, entry.value};
  }
  return std::nullopt;
}

// The cardinal an ordinal is read through: "twentieth" as "twenty", "sixth" as "six".
std::optional<std::string> ordinal_stem(std::string_view lower) {
  for (const auto& [ordinal, stem] : irregular_ordinals) {
    if (lower == ordinal) return std::string(stem);
  }
  // Must be tried before the plain "th" rule, which would turn "twentieth" into "twentie". Here it
  // loses "ieth" and gains "y", giving "twenty".
  if (lower.ends_with("ieth")) return std::string(lower.substr(0, lower.size() - 4)) + "y";
  // The stem is not checked here: "month" yields "mon", which read_plain then fails to find among
  // the cardinals.
  if (lower.size() > 2 && lower.ends_with("th")) return std::string(lower.substr(0, lower.size() - 2));
  return std::nullopt;
}

// What one word says on its own, before its neighbours are considered. A hyphenated pair keeps its
// two parts separate, so "twenty-first" is value 20, unit_after_hyphen 1 and ordinal.
struct Reading {
  NumberKind kind;
  std::uint64_t value;
  std::uint64_t unit_after_hyphen = 0;  // "twenty-five": tens 20, then 5
  bool ordinal = false;
  bool is_second = false;  // "second", or a tens word with "-second"
};

// Tries the word as a cardinal and then through its ordinal stem. It knows nothing of hyphens;
// read_number_word splits those and calls this for the part after the hyphen.
std::optional<Reading> read_plain(std::string_view lower) {
  if (const auto value = cardinal(lower)) return Reading{value->kind, value->value};
  if (const auto stem = ordinal_stem(lower)) {
    if (const auto value = cardinal(*stem)) return Reading{value->kind, value->value, 0, true, lower == "second"};
  }
  return std::nullopt;
}

// The length and first-letter tests come before the lowered copy is made, so ordinary words cost
// no allocation. The whole word is tried first and the hyphen split only after that fails.
std::optional<Reading> read_number_word(std::string_view word) {
  if (word.empty() || word.size() > longest_number_word) return std::nullopt;
  // Every number word starts with one of these; most words of a dictation are passed over here.
  if (std::string_view("befhmnostBEFHMNOST").find(word[0]) == std::string_view::npos) return std::nullopt;
  const std::string lower = ascii_lower(word);
  if (auto plain = read_plain(lower)) return plain;
  const auto hyphen = lower.find('-');
  if (hyphen == std::string::npos) return std::nullopt;
  const auto tens = cardinal(std::string_view(lower).substr(0, hyphen));
  const auto unit = read_plain(std::string_view(lower).substr(hyphen + 1));
  // The left part must be a plain tens word and the right part one to nine, cardinal or ordinal.
  // "twenty-ten" fails on the value, and "twenty-five-six" fails because the split is at the first
  // hyphen and "five-six" is no number word.
  if (!tens || tens->kind != NumberKind::tens || !unit || unit->kind != NumberKind::unit || unit->value > 9) {
    return std::nullopt;
  }
  return Reading{NumberKind::tens, tens->value, unit->value, unit->ordinal, unit->is_second};
}

// A decade such as "nineties" or "twenties": a tens or teen word made plural.
bool is_plural_tens_or_teen(std::string_view word) {
  if (word.size() > longest_number_word) return false;
  const std::string lower = ascii_lower(word);
  std::optional<NumberWordValue> value;
  if (lower.ends_with("ies")) {
    value = cardinal(lower.substr(0, lower.size() - 3) + "y");
  } else if (lower.ends_with("s")) {
    value = cardinal(std::string_view(lower).substr(0, lower.size() - 1));
  }
  // The range keeps ten to ninety: "fives" gives 5 and "hundreds" gives 100, and both are refused.
  return value && value->value >= 10 && value->value < 100;
}

bool is_digits(std::string_view word) {
  // The empty check is needed because all_of is true for an empty range.
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Four-digit values stay unbroken, so 2500 is "2500". For 12500 the comma goes in at i = 2, where
// three digits remain, giving "12,500".
std::string with_group_commas(std::uint64_t value) {
  std::string digits = std::to_string(value);
  if (value < 10'000) return digits;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string written_form(std::uint64_t value, bool ordinal) {
  std::string out;
  // The larger scale is tested first, since a whole number of billions is also a whole number of
  // millions. 2,000,000 becomes "2 million", while 2,500,000 is no exact multiple and is written
  // out with commas.
  if (value % 1'000'000'000 == 0) {
    out = std::to_string(value / 1'000'000'000) + " billion";
  } else if (value % 1'000'000 == 0) {
    out = std::to_string(value / 1'000'000) + " million";
  } else {
    out = with_group_commas(value);
  }
  if (!ordinal) return out;
  const auto last_two = value % 100;
  // Eleven to thirteen take "th" whatever their last digit: 111 gives "111th", but 121 has last
  // two digits 21 and gives "121st".
  if (last_two < 11 || last_two > 13) {
    switch (value % 10) {
      case 1:
        return out + "st";
      case 2:
        return out + "nd";
      case 3:
        return out + "rd";
      default:
        break;
    }
  }
  return out + "th";
}

// Byte offsets of a word in the text, with end just past its last byte.
struct Word {
  std::size_t start;
  std::size_t end;
};

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = decode(text, pos);
    if (!is_word_char(c.cp)) {
      pos += c.size;
      continue;
    }
    const std::size_t start = pos;
    while (pos < text.size() && is_word_char((c = decode(text, pos)).cp)) pos += c.size;
    words.push_back({start, pos});
  }
  return words;
}

// One number said as words: words first to last, of one run.
struct Segment {
  std::size_t first;
  std::size_t last;
  std::uint64_t value = 0;
  bool ordinal = false;
  bool hundred_after_pair = false;   // "nineteen hundred", "twenty five hundred"
  bool opens_ten_to_ninety = false;  // starts with a tens word or "ten" … "nineteen"
};

// Reads a run of number words, with "and" after "hundred" or a scale, as one
// or more numbers in the ordinary English way. Nothing when the run cannot be
// read at all ("a hundred", "twelve thousand million").
class RunReader {
 public:
  explicit RunReader(const std::vector<std::optional<Reading>>& readings) : readings_(readings) {}

  // Feeds the words to take() one at a time. A word that cannot continue the open number closes it
  // and starts the next one, so "nineteen eighty four" gives two segments, 19 and 84.
  std::optional<std::vector<Segment>> read(std::span<const std::size_t> run) {
    segments_.clear();
    stage_ = Stage::start;
    for (const std::size_t word : run) {
      if (!readings_[word]) {  // the "and" the run builder let in
        if (stage_ == Stage::hundred) {
          stage_ = Stage::and_after_hundred;
        } else if (stage_ == Stage::after_scale) {
          stage_ = Stage::and_after_scale;
        } else {
          return std::nullopt;
        }
        continue;
      }
      const Reading& r = *readings_[word];
      if (!take(r)) {
        if (stage_ == Stage::and_after_hundred || stage_ == Stage::and_after_scale) return std::nullopt;
        close();
        if (!take(r)) return std::nullopt;
      }
      // Still being at start after a successful take() is how take_hundred and take_scale report
      // that the whole run is unreadable.
      if (stage_ == Stage::start) return std::nullopt;
      if (current_.first == no_word) current_.first = word;
      current_.last = word;
      if (r.ordinal) {
        current_.ordinal = true;
        // With the number closed, a following word starts afresh: "twenty first five" is read as
        // 21st and 5.
        close();  // an ordinal ends the number
      }
    }
    if (stage_ == Stage::and_after_hundred || stage_ == Stage::and_after_scale) return std::nullopt;
    if (stage_ != Stage::start) close();
    return std::move(segments_);
  }

 private:
  // Records what was taken last, which decides what may follow. "two hundred and five" passes
  // through unit, hundred, and_after_hundred and below_hundred_unit. The below_hundred stages are
  // kept apart from unit and tens so that a second "hundred" in the same group is refused.
  enum class Stage {
    start,
    unit,
    tens,
    tens_unit,
    hundred,
    and_after_hundred,
    below_hundred_unit,  // a unit after the hundred
    below_hundred_tens,
    below_hundred_tens_unit,
    after_scale,
    and_after_scale,
  };
  static constexpr std::size_t no_word = static_cast<std::size_t>(-1);

  // Adds the finished scales to the group still open: "two thousand five hundred" closes with 2000
  // in total_ and 500 in group_. Resetting current_ to no_word makes the next word taken record
  // itself as the first.
  void close() {
    current_.value = total_ + group_;
    segments_.push_back(current_);
    current_ = Segment{no_word, no_word};
    total_ = group_ = last_scale_ = 0;
    stage_ = Stage::start;
  }

  // Whether the word continues the number being read (or starts one).
  bool take(const Reading& r) {
    const bool fresh = stage_ == Stage::start;
    switch (r.kind) {
      case NumberKind::unit:
        return take_unit(r.value, fresh);
      case NumberKind::tens:
        return take_tens(r, fresh);
      case NumberKind::hundred:
        return take_hundred();
      case NumberKind::scale:
        return take_scale(r.value);
    }
    return false;
  }

  bool take_unit(std::uint64_t value, bool fresh) {
    switch (stage_) {
      case Stage::start:
      case Stage::after_scale:
      case Stage::and_after_scale:
        // The flag describes the opening word of the number, so a teen said after a scale must not
        // set it.
        if (fresh) current_.opens_ten_to_ninety = value >= 10;
        group_ = value;
        stage_ = Stage::unit;
        return true;
      case Stage::tens:
        // A tens word takes one to nine only. In "twenty eleven" the refusal makes read() close 20
        // and start 11 as a new number.
        if (value > 9) return false;
        group_ += value;
        stage_ = Stage::tens_unit;
        return true;
      case Stage::hundred:
      case Stage::and_after_hundred:
        // Added rather than assigned, because group_ already holds the hundreds: 200 and then 5
        // make 205.
        group_ += value;
        stage_ = Stage::below_hundred_unit;
        return true;
      case Stage::below_hundred_tens:
        if (value > 9) return false;
        group_ += value;
        stage_ = Stage::below_hundred_tens_unit;
        return true;
      default:
        return false;
    }
  }

  // A hyphenated word brings its unit along and goes straight to the tens_unit stage, so
  // "twenty-five six" becomes 25 and 6. A plain tens word stays open for a unit.
  bool take_tens(const Reading& r, bool fresh) {
    const bool pair = r.unit_after_hyphen != 0;
    switch (stage_) {
      case Stage::start:
      case Stage::after_scale:
      case Stage::and_after_scale:
        if (fresh) current_.opens_ten_to_ninety = true;
        group_ = r.value + r.unit_after_hyphen;
        stage_ = pair ? Stage::tens_unit : Stage::tens;
        return true;
      case Stage::hundred:
      case Stage::and_after_hundred:
        group_ += r.value + r.unit_after_hyphen;
        stage_ = pair ? Stage::below_hundred_tens_unit : Stage::below_hundred_tens;
        return true;
      default:
        return false;
    }
  }

  bool take_hundred() {
    switch (stage_) {
      case Stage::unit:
        // The test is above ten, so "five hundred" and "ten hundred" are not flagged but "nineteen
        // hundred" is. An earlier flag is kept, since a number may hold several groups.
        current_.hundred_after_pair = current_.hundred_after_pair || group_ > 10;
        break;
      case Stage::tens:
      case Stage::tens_unit:
        current_.hundred_after_pair = true;
        break;
      default:
        stage_ = Stage::start;  // nothing to multiply: the run cannot be read
        return true;
    }
    group_ *= 100;
    stage_ = Stage::hundred;
    return true;
  }

  bool take_scale(std::uint64_t scale) {
    // A scale needs a group of 1 to 999 before it, and scales must fall from left to right. "two
    // million five thousand" adds 2,000,000 and 5,000; "five thousand two million" is refused, as
    // 1,000,000 is not below 1,000.
    if (stage_ == Stage::start || stage_ == Stage::and_after_hundred || stage_ == Stage::and_after_scale ||
        stage_ == Stage::after_scale || group_ == 0 || group_ > 999 || (last_scale_ != 0 && scale >= last_scale_)) {
      stage_ = Stage::start;  // a scale after a scale, or with nothing before it
      return true;
    }
    total_ += group_ * scale;
    group_ = 0;
    last_scale_ = scale;
    stage_ = Stage::after_scale;
    return true;
  }

  // Held by reference, so the vector must outlive the reader and keep its indexes while runs are
  // read.
  const std::vector<std::optional<Reading>>& readings_;
  std::vector<Segment> segments_;
  Segment current_{no_word, no_word};
  Stage stage_ = Stage::start;
  // Sum of the groups already multiplied by their scale; group_ holds what has been said since.
  std::uint64_t total_ = 0;
  std::uint64_t group_ = 0;
  std::uint64_t last_scale_ = 0;
};

// Finds the numbers in one text and decides which to rewrite. It keeps views of the text and the
// trigger variants, so whatever they point into must outlive it. readings_ and guarded_ run
// parallel to words_; paired_, own_converts_ and converts_ run parallel to segments_.
class NumberPass {
 public:
  NumberPass(std::string_view text, std::span<const Snippet> snippets) : text_(text), words_(words_of(text)) {
    for (const auto& snippet : snippets) {
      for (auto variant : split_trigger_variants(snippet.trigger)) variants_.push_back(variant);
    }
    readings_.reserve(words_.size());
    for (const auto& word : words_) readings_.push_back(read_number_word(word_text(word)));
  }

  struct Rewrite {
    std::vector<TextEdit> edits;
    std::vector<std::string> replacements;  // one for each edit
  };

  Rewrite rewrite() {
    find_segments();
    decide();
    Rewrite out;
    auto& edits = out.edits;
    auto& replacements = out.replacements;
    for (std::size_t w = 0; w < words_.size(); ++w) {
      if (const auto s = starting_at_[w]; s != none) {
        const auto& segment = segments_[s];
        // Jumps to the segment's last word whether or not it converts, so its inner words are not
        // looked at again.
        w = segment.last;
        if (!converts_[s]) continue;
        const auto percent = percent_after(segment.last);
        std::string written = written_form(segment.value, segment.ordinal);
        if (percent) {
          written += '%';
          // Takes the percent words into the same edit: "ten per cent" is replaced as a whole by
          // "10%".
          w = *percent;
        }
        edits.push_back({words_[segment.first].start, words_[w].end, written.size()});
        replacements.push_back(std::move(written));
        continue;
      }
      if (guarded_[w] || !is_digits(word_text(w))) continue;
      if (const auto percent = percent_after(w)) {
        // The digits are already right, so the edit starts after them: in "10 percent" just "
        // percent" is replaced, by "%".
        edits.push_back({words_[w].end, words_[*percent].end, 1});
        replacements.emplace_back("%");
        w = *percent;
      }
    }
    return out;
  }

 private:
  std::string_view word_text(const Word& word) const { return text_.substr(word.start, word.end - word.start); }
  std::string_view word_text(std::size_t w) const { return word_text(words_[w]); }

  // Only horizontal white space between two words.
  bool adjacent(std::size_t w) const {
    // False for the last word, so a true result also promises that word w + 1 exists. Callers rely
    // on this and test adjacency before they index the next word.
    if (w + 1 >= words_.size()) return false;
    for (std::size_t pos = words_[w].end; pos < words_[w + 1].start;) {
      const auto c = decode(text_, pos);
      if (!is_horizontal_space(c.cp)) return false;
      pos += c.size;
    }
    return true;
  }

  // Returns the byte offset where the matching trigger ends, which may lie several words on. The
  // first variant that matches wins.
  std::optional<std::size_t> snippet_at(std::size_t pos) const {
    for (auto variant : variants_) {
      const auto m = match_word_at(text_, pos, variant, true, true);
      if (m.matched) return m.end;
    }
    return std::nullopt;
  }

  // True for an "and" that belongs inside a number: word w is "hundred" or a scale and a number
  // word follows. "two hundred and five" stays one run, while "five and six" is split at the "and"
  // into two.
  bool joins_to_more(std::size_t w) const {
    if (!adjacent(w) || readings_[w + 1] || !equal_folded(word_text(w + 1), "and")) return false;
    const auto& r = readings_[w];
    if (!r || r->ordinal || (r->kind != NumberKind::hundred && r->kind != NumberKind::scale)) return false;
    return adjacent(w + 1) && readings_[w + 2] && !guarded_[w + 2];
  }

  // The runs of number words, each read as numbers; snippet triggers are left alone.
  void find_segments() {
    guarded_.assign(words_.size(), false);
    std::size_t guard_end = 0;
    for (std::size_t w = 0; w < words_.size(); ++w) {
      // Words inside a trigger already matched are guarded without being tried as the start of
      // another one.
      if (words_[w].start < guard_end) {
        guarded_[w] = true;
        continue;
      }
      if (const auto end = snippet_at(words_[w].start)) {
        guard_end = *end;
        guarded_[w] = true;
      }
    }

    RunReader reader(readings_);
    std::vector<std::size_t> run;
    for (std::size_t w = 0; w < words_.size();) {
      if (!readings_[w] || guarded_[w]) {
        ++w;
        continue;
      }
      run.assign(1, w);
      std::size_t last = w;
      for (;;) {
        if (adjacent(last) && readings_[last + 1] && !guarded_[last + 1]) {
          run.push_back(++last);
        } else if (joins_to_more(last)) {
          // The "and" goes into the run although it has no reading; read() recognises it by that.
          run.push_back(last + 1);
          run.push_back(last + 2);
          last += 2;
        } else {
          break;
        }
      }
      // A run that cannot be read adds no segments, so its words are left as they were said.
      if (auto segments = reader.read(run)) {
        const std::size_t first_of_run = segments_.size();
        segments_.insert(segments_.end(), segments->begin(), segments->end());
        paired_.resize(segments_.size(), false);
        // Years, scores and clock times: a number said right before another
        // that starts with a tens or teen word.
        for (std::size_t s = first_of_run; s + 1 < segments_.size(); ++s) {
          // "nineteen eighty four" gives 19 and 84; as 84 opens with a tens word, both are marked
          // and stay words. Starting at first_of_run keeps numbers from separate runs from
          // pairing.
          if (segments_[s + 1].opens_ten_to_ninety) paired_[s] = paired_[s + 1] = true;
        }
        // The plural is not a number word and so ends the run: in "nineteen eighties" the run is
        // "nineteen" alone, and this keeps it in words.
        if (adjacent(last) && is_plural_tens_or_teen(word_text(last + 1))) paired_.back() = true;
      }
      w = last + 1;
    }
  }

  bool starts_with_capital(std::size_t w) const { return unicode::is_uppercase(decode(text_, words_[w].start).cp); }

  bool opens_sentence(std::size_t w) const {
    const auto before = unicode::trim_white_space(text_.substr(0, words_[w].start));
    return before.empty() || is_sentence_end(static_cast<unsigned char>(before.back()));
  }

  // One to nine said as a single word, ordinals such as "fifth" included. Indexing the reading is
  // sound because a segment starts with a number word.
  bool single_small(const Segment& s) const {
    if (s.first != s.last) return false;
    const auto& r = readings_[s.first];
    return r->kind == NumberKind::unit && r->value <= 9;
  }

  // Matches "thirty second" as two words and "thirty-second" as one. The segment must hold nothing
  // else, so "one hundred thirty second" is not caught and can become "132nd".
  bool tens_then_second(const Segment& s) const {
    const auto& first = readings_[s.first];
    if (s.first == s.last) return first->kind == NumberKind::tens && first->is_second;
    return s.last == s.first + 1 && first->kind == NumberKind::tens && first->unit_after_hyphen == 0 &&
           readings_[s.last]->is_second;
  }

  // The last word of "percent" or "per cent" said right after word w.
  std::optional<std::size_t> percent_after(std::size_t w) const {
    if (!adjacent(w)) return std::nullopt;
    if (equal_folded(word_text(w + 1), "percent")) return w + 1;
    if (equal_folded(word_text(w + 1), "per") && adjacent(w + 1) && equal_folded(word_text(w + 2), "cent")) {
      return w + 2;
    }
    return std::nullopt;
  }

  bool is_range_joiner(std::size_t w) const {
    const auto word = word_text(w);
    return word == "-" || equal_folded(word, "to") || equal_folded(word, "through");
  }

  // Whether word w is written in digits, or starts or ends a number this
  // pass writes in digits by its own words.
  bool in_digits(std::size_t w, bool as_first) const {
    if (is_digits(word_text(w))) return true;
    const auto s = as_first ? starting_at_[w] : ending_at_[w];
    // Uses own_converts_ and not converts_, so one small number cannot pull another into digits
    // and the order of segments does not matter. "five to ten" becomes "5 to 10" because ten
    // converts by itself; "five to six" stays in words.
    return s != none && own_converts_[s];
  }

  // Called for single-word segments, so the first word is also the last. It looks two words ahead
  // for the range's other end and then two words back; the adjacency tests keep those indexes
  // within the text.
  bool in_range(const Segment& s) const {
    const std::size_t w = s.first;
    if (adjacent(w) && is_range_joiner(w + 1) && adjacent(w + 1) && in_digits(w + 2, true)) return true;
    return w >= 2 && adjacent(w - 2) && is_range_joiner(w - 1) && adjacent(w - 1) && in_digits(w - 2, false);
  }

  // Works in two passes. The first settles each segment by its own words and sets the small ones
  // aside; the second converts a small one if a percent follows or the other end of a range is in
  // digits. The index maps must be filled before the second pass, because in_digits reads them.
  void decide() {
    starting_at_.assign(words_.size(), none);
    ending_at_.assign(words_.size(), none);
    for (std::size_t s = 0; s < segments_.size(); ++s) {
      starting_at_[segments_[s].first] = s;
      ending_at_[segments_[s].last] = s;
    }
    own_converts_.assign(segments_.size(), false);
    std::vector<bool> small(segments_.size(), false);
    for (std::size_t s = 0; s < segments_.size(); ++s) {
      const auto& segment = segments_[s];
      bool stays =
          segment.hundred_after_pair || paired_[s] || tens_then_second(segment) || opens_sentence(segment.first);
      // One capital in any word keeps the whole number as words.
      for (std::size_t w = segment.first; w <= segment.last && !stays; ++w) stays = starts_with_capital(w);
      small[s] = !stays && single_small(segment);
      own_converts_[s] = !stays && !small[s];
    }
    converts_ = own_converts_;
    for (std::size_t s = 0; s < segments_.size(); ++s) {
      if (small[s]) converts_[s] = percent_after(segments_[s].last).has_value() || in_range(segments_[s]);
    }
  }

  std::string_view text_;
  std::vector<Word> words_;
  std::vector<std::optional<Reading>> readings_;
  std::vector<std::string_view> variants_;
  std::vector<bool> guarded_;
  std::vector<Segment> segments_;
  std::vector<bool> paired_;
  std::vector<bool> own_converts_;  // by its own words, before ranges are looked at
  std::vector<bool> converts_;
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::vector<std::size_t> starting_at_;  // the segment that starts at each word, or none
  std::vector<std::size_t> ending_at_;
};

}  // namespace

// Looks up cardinals alone, so "fifth" and "twenty-five" give nothing here although
// is_number_token accepts both.
std::optional<NumberWordValue> number_word_value(std::string_view word) {
  if (word.size() > longest_number_word) return std::nullopt;
  return cardinal(ascii_lower(word));
}

bool is_number_token(std::string_view token) {
  // At least one digit is required, so a lone comma or full stop is not a number.
  const bool digit = std::any_of(token.begin(), token.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  if (digit && std::all_of(token.begin(), token.end(),
                           [](char ch) { return (ch >= '0' && ch <= '9') || ch == ',' || ch == '.'; })) {
    return true;
  }
  return read_number_word(token).has_value();
}

SpokenNumbersResult format_spoken_numbers(std::string_view text, std::span<const Snippet> snippets,
                                          std::vector<CorrectionMark> marks) {
  const auto rewrite = NumberPass(text, snippets).rewrite();
  // With nothing to rewrite, text and marks go back unchanged.
  if (rewrite.edits.empty()) return {std::string(text), std::move(marks)};

  SpokenNumbersResult result;
  result.text.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < rewrite.edits.size(); ++i) {
    // Copies the text between edits, which must be sorted and must not overlap. For "in twenty
    // five days" the edit covers bytes 3 to 14: "in " is copied, "25" added, and " days" follows
    // after the loop.
    result.text.append(text, copied, rewrite.edits[i].start - copied);
    result.text += rewrite.replacements[i];
    copied = rewrite.edits[i].end;
  }
  result.text.append(text, copied);
  // Marks and edits both still use offsets of the original text here, and each edit carries the
  // length of its replacement.
  result.marks = move_marks_past_edits(std::move(marks), rewrite.edits);
  return result;
}

}  // namespace zidivar_lib::transforms
