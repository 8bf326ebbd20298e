/*
 * Checks the pass that turns spoken commands such as "comma" or "new line" into marks and breaks,
 * and the word helpers that go with it. The pass returns the text and, beside it, the breaks that
 * have no place inside the text, since the delivery kind decides what becomes of a break said
 * first or last. The first three tables cover marks, breaks and the snippets that overrule both.
 * The helpers find the word at either edge of a text and tell which neighbours keep a command an
 * ordinary word.
 */
#include "transforms/spoken_punctuation.h"

#include <gtest/gtest.h>

#include "case_names.h"

namespace zidivar_lib::transforms {
namespace {

constexpr auto whole = DeliveryKind::whole_dictation;
constexpr auto piece = DeliveryKind::dictation_piece;
// For this kind no break is handed back, so a command said first stays in the text as words.
constexpr auto filed = DeliveryKind::not_delivered;
constexpr auto none = LineBreak::none;
constexpr auto line = LineBreak::line;
constexpr auto paragraph = LineBreak::paragraph;

struct PunctuationCase {
  std::string_view text;
  std::string_view expected;
  DeliveryKind kind = whole;
  // Breaks said before or after all the text are not in the text itself; the caller gets them in
  // these two.
  LineBreak leading = none;
  LineBreak trailing = none;
  // True when a break was said after some text, even for the kinds that do not hand it on. A piece
  // that holds nothing but a break leaves it false.
  bool ended_with_break = false;
  std::vector<Snippet> snippets = {};
};

void PrintTo(const PunctuationCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class SpokenPunctuation : public testing::TestWithParam<PunctuationCase> {};

TEST_P(SpokenPunctuation, ConvertsCommandsSaidAsCommands) {
  const auto& c = GetParam();
  const auto result = format_spoken_punctuation(c.text, c.snippets, c.kind);
  EXPECT_EQ(result.text, c.expected);
  EXPECT_EQ(result.leading_break, c.leading);
  EXPECT_EQ(result.trailing_break, c.trailing);
  EXPECT_EQ(result.ended_with_break, c.ended_with_break);
}

// A word such as "Add", "my" or "trial" before the command, or "key" after it, keeps it a word. So
// does a compound before it: "A4" and "covid-19" mix letters and digits, while "2024" takes its
// full stop. "kama" needs the model's own pauses on both sides, so the one after a spoken comma is
// kept. The capital of "ß" is written "SS", so one letter can become two.
INSTANTIATE_TEST_SUITE_P(
    Marks, SpokenPunctuation,
    testing::Values(
        PunctuationCase{"Hello comma world period", "Hello, world."},
        PunctuationCase{"hello question mark what exclamation point yes", "hello? What! Yes"},
        PunctuationCase{"Hello COMMA world", "Hello, world"},
        PunctuationCase{"wait full stop then exclamation mark", "wait. Then!"},
        // Nothing to attach to, or the words say it is a word.
        PunctuationCase{"Comma hello", "Comma hello"}, PunctuationCase{"Put a comma here", "Put a comma here"},
        PunctuationCase{"The period ended.", "The period ended."},
        PunctuationCase{"trial period ended", "trial period ended"},
        PunctuationCase{"Add comma here", "Add comma here"},
        PunctuationCase{"hello question mark key", "hello question mark key"},
        PunctuationCase{"hello comma separated values", "hello comma separated values"},
        PunctuationCase{"my comma is", "my comma is"},
        // A pause after the command skips the next-word check.
        PunctuationCase{"Hello comma, is a mark", "Hello, is a mark"},
        PunctuationCase{"commas comma's comma-separated", "commas comma's comma-separated"},
        PunctuationCase{"in A4 comma covid-19 period", "in A4 comma covid-19 period"},
        PunctuationCase{"in 2024 period", "in 2024."},
        // A spoken mark replaces the model's marks at that place.
        PunctuationCase{"Hello, comma, world.", "Hello, world."},
        PunctuationCase{"Hello comma period world", "Hello. World"},
        PunctuationCase{"Hello comma comma world", "Hello, world"},
        PunctuationCase{"(hello) comma world", "(hello), world"}, PunctuationCase{"hello ( comma x", "hello ( comma x"},
        PunctuationCase{"Hello\nperiod world", "Hello\nperiod world"},
        // After a spoken sentence end the next letter is a capital, past quotes; a digit takes it.
        PunctuationCase{"hello period été", "hello. Été"}, PunctuationCase{"hello period 5 apples", "hello. 5 apples"},
        PunctuationCase{"hello period \"ok\" she said", "hello. \"Ok\" she said"},
        PunctuationCase{"done period ßig", "done. SSig"},
        // "kama" is the model's "comma" said alone between its own pauses.
        PunctuationCase{"Hello, kama, world", "Hello, world"}, PunctuationCase{"Hello kama world", "Hello kama world"},
        PunctuationCase{"Hello, kama.", "Hello, kama."}, PunctuationCase{"Hello, kama? world", "Hello, kama? world"},
        PunctuationCase{"Hello, kama. world", "Hello, world"},
        PunctuationCase{"say hello comma kama, x", "say hello, kama, x"}),
    zidivar_test::case_name<PunctuationCase>);

// One "new line" is a line, two make a paragraph, and a third adds nothing more. "newline" as one
// word counts after a full stop or alone, but not in the middle of a clause. A piece that is just
// "New paragraph." comes back empty with a trailing break, while a whole dictation keeps those
// words. A break said last is taken out of the text for all three kinds, though just the piece
// hands it on.
INSTANTIATE_TEST_SUITE_P(
    Breaks, SpokenPunctuation,
    testing::Values(PunctuationCase{"Hello new line world", "Hello\nworld"},
                    PunctuationCase{"Hello new paragraph world", "Hello\n\nworld"},
                    PunctuationCase{"Hello. newline world", "Hello.\nworld"},
                    PunctuationCase{"Hello newline world", "Hello newline world"},
                    PunctuationCase{"Hello new line new line new line world", "Hello\n\nworld"},
                    PunctuationCase{"Hello new paragraph new paragraph world", "Hello\n\nworld"},
                    PunctuationCase{"Hello\nnew line world", "Hello\nnew line world"},
                    PunctuationCase{"Hello new line is what I said", "Hello new line is what I said"},
                    // A mark said after a break lands before it.
                    PunctuationCase{"Hello new line period world", "Hello.\nWorld"},
                    // Said first: handed back beside the text, unless the text is only filed.
                    PunctuationCase{"New line hello there.", "hello there.", whole, line},
                    PunctuationCase{"New line hello there.", "hello there.", piece, line},
                    PunctuationCase{"New line hello there.", "New line hello there.", filed},
                    PunctuationCase{"New line, new paragraph, hello", "hello", whole, paragraph},
                    PunctuationCase{"New line new line hello", "hello", whole, paragraph},
                    PunctuationCase{"New line is what I said.", "New line is what I said."},
                    PunctuationCase{"New paragraph.", "New paragraph."},
                    PunctuationCase{"New paragraph.", "New paragraph.", filed},
                    PunctuationCase{"New paragraph.", "", piece, none, paragraph},
                    PunctuationCase{" newline ", "", piece, none, line},
                    // Said last: only a dictation piece hands it on.
                    PunctuationCase{"Hello new line", "Hello", piece, none, line, true},
                    PunctuationCase{"Hello new line new line", "Hello", piece, none, paragraph, true},
                    PunctuationCase{"Hello new paragraph.", "Hello", piece, none, paragraph, true},
                    PunctuationCase{"Hello new line", "Hello", whole, none, none, true},
                    PunctuationCase{"Hello new line new line", "Hello", whole, none, none, true},
                    PunctuationCase{"Hello new line", "Hello", filed, none, none, true}),
    zidivar_test::case_name<PunctuationCase>);

// A command that is also a trigger stays in words for the snippets to use. An entry may list
// several triggers, split at a comma as in "x, comma", and a closing mark or a capital in it does
// not matter. Protection covers that command alone: with "newline" taken, "new line" in the same
// text still breaks.
INSTANTIATE_TEST_SUITE_P(
    SnippetsWin, SpokenPunctuation,
    testing::Values(
        PunctuationCase{"Hello comma world", "Hello comma world", whole, none, none, false, {{"comma!", "x"}}},
        PunctuationCase{"Hello comma world", "Hello comma world", whole, none, none, false, {{"x, comma", "y"}}},
        PunctuationCase{"Hello. newline world new line ok",
                        "Hello. newline world\nok",
                        whole,
                        none,
                        none,
                        false,
                        {{"newline", "x"}}},
        PunctuationCase{"Hello, kama, world", "Hello, kama, world", whole, none, none, false, {{"Kama", "x"}}},
        PunctuationCase{"New line hello", "New line hello", whole, none, none, false, {{"new line", "x"}}}),
    zidivar_test::case_name<PunctuationCase>);

struct WordCase {
  std::string_view text;
  std::string_view leading;
  std::string_view trailing;
  bool compound;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class WordHelpers : public testing::TestWithParam<WordCase> {};

TEST_P(WordHelpers, FindTheWordsAtTheEdges) {
  const auto& c = GetParam();
  EXPECT_EQ(leading_word(c.text), c.leading);
  EXPECT_EQ(trailing_word(c.text), c.trailing);
  EXPECT_EQ(is_compound_token(c.text), c.compound);
}

// Punctuation at an edge means no word there: "(x)" gives no leading word and "vital." no trailing
// one. The compound test reads the whole text, where a hyphen between letters or a mix of letters
// and digits is enough; an apostrophe or digits alone are not.
INSTANTIATE_TEST_SUITE_P(Cases, WordHelpers,
                         testing::Values(WordCase{"don't stop", "don't", "stop", false},
                                         WordCase{"(x) well-known", "", "well-known", true},
                                         WordCase{"mp3", "mp3", "mp3", true}, WordCase{"3é", "3é", "3é", true},
                                         WordCase{"2024", "2024", "2024", false},
                                         WordCase{"élan, vital.", "élan", "", false}, WordCase{"", "", "", false}),
                         zidivar_test::case_name<WordCase>);

// Guards are compared as whole words, so "keyboard" and "places" do not count, and nor does the
// empty word that an edge without a word gives.
TEST(WordHelpers, GuardWordsIgnoreAsciiCaseOnly) {
  EXPECT_TRUE(is_next_word_guard("KEY"));
  EXPECT_TRUE(is_next_word_guard("delimiter"));
  EXPECT_FALSE(is_next_word_guard("keyboard"));
  EXPECT_FALSE(is_next_word_guard(""));
  EXPECT_TRUE(is_previous_word_guard("Oxford"));
  EXPECT_TRUE(is_previous_word_guard("place"));
  EXPECT_FALSE(is_previous_word_guard("places"));
  // The entry is split at ";" and the closing stop is ignored, so its second trigger matches; the
  // plural in the next check does not.
  EXPECT_TRUE(is_snippet_trigger("NEW LINE", std::vector<Snippet>{{"x; new line.", "y"}}));
  EXPECT_FALSE(is_snippet_trigger("new line", std::vector<Snippet>{{"new lines", "y"}}));
}

}  // namespace
}  // namespace zidivar_lib::transforms
