/*
 * Pins the matching helpers from the bottom up: character classes, comparing a word at an offset,
 * finding and counting phrases, then normalising, splitting and trimming words. The character
 * classes decide most of the later results, since what counts as a word character sets where words
 * start and end. Offsets and spans are in bytes. note_heard, tested last, reports which phrases a
 * text lost between two versions.
 */
#include "transforms/matching.h"

#include <gtest/gtest.h>

#include <optional>

#include "case_names.h"

namespace zidivar_lib::transforms {
namespace {

// The hyphen is both a word character and clause punctuation, so code that tests for both has to
// mind the order. The right quote counts as an apostrophe, while the left quote and the en dash
// end a word. Line breaks, the Unicode ones included, are not horizontal space, so a check for
// such space stops at the end of a line.
TEST(CharacterClasses, WordCharactersAreAlphanumericsApostrophesHyphensAndRightQuotes) {
  for (char32_t cp : {U'a', U'Z', U'7', U'\'', U'-', U'\u2019', U'é', U'中', U'²'}) EXPECT_TRUE(is_word_char(cp));
  for (char32_t cp : {U' ', U',', U'_', U'\u2013', U'"', U'\u2018'}) EXPECT_FALSE(is_word_char(cp));
  EXPECT_TRUE(is_horizontal_space(U'\t'));
  EXPECT_TRUE(is_horizontal_space(U'\u00A0'));
  for (char32_t cp : {U'\n', U'\r', U'\u0085', U'\u2028', U'\u2029'}) EXPECT_FALSE(is_horizontal_space(cp));
  for (char32_t cp : {U'!', U'-', U';', U'\u2013', U'\u2014', U'\u2026'}) EXPECT_TRUE(is_clause_punctuation(cp));
  for (char32_t cp : {U'(', U'"', U'\u2019'}) EXPECT_FALSE(is_clause_punctuation(cp));
  EXPECT_TRUE(is_sentence_end(U'?'));
  EXPECT_FALSE(is_sentence_end(U';'));
}

// fold ignores case for ASCII letters; end_check also demands that no word character follows the
// match.
struct WordAtCase {
  std::string_view text;
  std::size_t pos;
  std::string_view needle;
  bool fold;
  bool end_check;
  bool matched;
};

// The start of the word is not checked: "um" matches inside "xum" at offset 1, so a caller that
// wants whole words must test the character before. "um-hm" fails the end check because the hyphen
// belongs to the word.
TEST(MatchWordAt, ComparesWithAsciiFoldingAndChecksTheWordEnd) {
  const WordAtCase cases[] = {
      {"ER is", 0, "er", true, true, true}, {"er", 0, "ER", true, true, true},
      {"Er", 0, "er", false, false, false}, {"\xC3\x89", 0, "\xC3\xA9", true, false, false},  // É never folds to é
      {"Um.", 0, "um", true, true, true},   {"umm", 0, "um", true, true, false},
      {"umm", 0, "um", true, false, true},  {"um-hm", 0, "um", true, true, false},
      {"xum", 1, "um", true, true, true},   {"u", 0, "um", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " @" << c.pos << " " << c.needle);
    const auto m = match_word_at(c.text, c.pos, c.needle, c.fold, c.end_check);
    EXPECT_EQ(m.matched, c.matched);
    // The end can lie past the text: "u" against "um" gives 2 for a one-byte text. Look at matched
    // before using it.
    EXPECT_EQ(m.end, c.pos + c.needle.size());  // given whether or not it matched
  }
}

struct PhraseCase {
  std::string_view text;
  std::string_view phrase;
  std::optional<Span> found;
};

void PrintTo(const PhraseCase& c, std::ostream* os) {
  *os << zidivar_test::quoted(c.text) << " / " << zidivar_test::quoted(c.phrase);
}

class FindPhrase : public testing::TestWithParam<PhraseCase> {};

TEST_P(FindPhrase, FindsWordsAtWordStartsAcrossOneComma) {
  EXPECT_EQ(find_phrase(GetParam().text, GetParam().phrase), GetParam().found);
}

// In the first row the span starts at 14 and ends at 28: it takes in the comma and both spaces
// between the words but not the comma after "that". One comma may separate the words, two or a
// line break may not. A match must start after a non-word character, which is why the first
// "école" fails after its apostrophe and the second is found at 10, and why "um" is found after
// the three-byte dash at 8.
INSTANTIATE_TEST_SUITE_P(Cases, FindPhrase,
                         testing::Values(PhraseCase{"Meet at five, Scratch,  that, six", "scratch that", Span{14, 28}},
                                         PhraseCase{"scratch\tthat", "scratch that", Span{0, 12}},
                                         PhraseCase{"scratch , that", "scratch that", Span{0, 14}},
                                         PhraseCase{"scratch,, that", "scratch that", std::nullopt},
                                         PhraseCase{"scratch\nthat", "scratch that", std::nullopt},
                                         PhraseCase{"scratchthat", "scratch that", std::nullopt},
                                         PhraseCase{"rescratch that", "scratch that", std::nullopt},
                                         PhraseCase{"scratch thats", "scratch that", std::nullopt},
                                         PhraseCase{"x-scratch that", "scratch that", std::nullopt},
                                         PhraseCase{"don't scratch that", "scratch that", Span{6, 18}},
                                         PhraseCase{"um, so", "um", Span{0, 2}}, PhraseCase{"Um.", "um", Span{0, 2}},
                                         PhraseCase{"umm", "um", std::nullopt}, PhraseCase{"sum um", "um", Span{4, 6}},
                    PhraseCase{"\u00E9um \u2014um", "um", Span{8, 10}},
                    PhraseCase{"l'\u00E9cole, \u00E9cole", "\u00E9cole", Span{10, 16}},
                                         // A phrase of white space alone is one literal string.
                                         PhraseCase{"   x", "  ", Span{0, 2}}, PhraseCase{"a  b", "  ", std::nullopt},
                                         PhraseCase{"", "um", std::nullopt}, PhraseCase{"um", "", std::nullopt}),
                         zidivar_test::case_name<PhraseCase>);

// In the first text "umm" is the one word that does not count. The second shows that a comma
// inside the phrase still gives a match.
TEST(CountOccurrences, ResumesAfterEachMatch) {
  EXPECT_EQ(count_occurrences("um um, Um.umm um", "um"), 4u);
  EXPECT_EQ(count_occurrences("no wait, no, wait", "no wait"), 2u);
  EXPECT_EQ(count_occurrences("nothing here", "um"), 0u);
}

// Apostrophes are word characters, so "'tis" keeps its own. Without the second argument the curly
// form stays, and "it’s" would not equal the straight "it's".
TEST(NormalizeWord, TrimsNonWordEdgesAndLowerCases) {
  EXPECT_EQ(normalize_word("(Hello!)"), "hello");
  EXPECT_EQ(normalize_word("ÉCOLE,"), "école");
  EXPECT_EQ(normalize_word("'tis"), "'tis");
  EXPECT_EQ(normalize_word("..."), "");
  EXPECT_EQ(normalize_word("It\u2019s"), "it\u2019s");
  EXPECT_EQ(normalize_word("It\u2019s", true), "it's");
}

// The lone hyphen counts as a token because it is a word character; the lone comma does not.
TEST(CountWords, CountsTokensHoldingAWordCharacter) {
  EXPECT_EQ(count_words("a - b ,"), 3u);
  EXPECT_EQ(count_words(", ."), 0u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("don't\tstop\n(now)"), 3u);
}

struct VariantsCase {
  std::string_view triggers;
  std::vector<std::string_view> variants;
};

// One semicolon anywhere switches the separator, which lets a variant contain a comma, as in
// "hello, world; hi". Parts without a word character are dropped, so " , ; ," gives nothing, but
// "sig!" keeps its mark.
TEST(SplitTriggerVariants, SplitsAtSemicolonsWhenThereAreAnyElseAtCommas) {
  const VariantsCase cases[] = {
      {"kubernetis, cubernetes", {"kubernetis", "cubernetes"}},
      {"hello, world; hi", {"hello, world", "hi"}},
      {"  x  ,  , y", {"x", "y"}},
      {"sig!", {"sig!"}},
      {"!!, ok", {"ok"}},
      {" , ; ,", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.triggers);
    EXPECT_EQ(split_trigger_variants(c.triggers), c.variants);
  }
}

// Unlike normalize_word this keeps the casing, and it leaves marks that are not ASCII in place.
// White space is wider: the no-break space goes too.
TEST(TrimWordEdges, DropsWhiteSpaceAndAsciiPunctuationAtBothEnds) {
  EXPECT_EQ(trim_word_edges("  \"Hello, world!\"  "), "Hello, world");
  EXPECT_EQ(trim_word_edges("\u00A0sig\u2026"), "sig\u2026");  // the ellipsis is not ASCII
  EXPECT_EQ(trim_word_edges(" ?! "), "");
}

// The new text has lost both occurrences of "scratch that", and the trigger is listed twice, but
// it is reported once. "no wait" is still there, "delete that" was not in the old text, and the
// blank trigger is passed over.
TEST(NoteHeard, ListsEachEntryThatTheTextLostOnce) {
  const std::vector<std::string> triggers = {"no wait", "scratch that", "scratch that", "  ", "delete that"};
  std::vector<std::string> heard;
  note_heard(triggers, "a scratch that b no wait c Scratch, that d", "b no wait c d", heard);
  EXPECT_EQ(heard, std::vector<std::string>{"scratch that"});
}

}  // namespace
}  // namespace zidivar_lib::transforms
