/*
 * Checks the pass that takes the model's punctuation out of a text, first alone and then through
 * the pipeline. One table pairs texts with the output expected of remove_model_punctuation, and a
 * second pins which text endings ends_with_abbreviation accepts. The last test runs the same
 * sentence under two target profiles and one default config, so the profile alone decides whether
 * the pass runs.
 */
#include "transforms/model_punctuation.h"

#include <gtest/gtest.h>

#include "text_case.h"
#include "transforms/pipeline.h"

namespace zidivar_lib::transforms {
namespace {

using zidivar_test::TextCase;

class ModelPunctuation : public testing::TestWithParam<TextCase> {};

TEST_P(ModelPunctuation, DropsTheMarksThatEndWordsAndKeepsTheRest) {
  EXPECT_EQ(remove_model_punctuation(GetParam().text), GetParam().expected);
}

// What follows a mark matters: the comma in "a,b" and the dot in "3.14" stay because a letter or
// digit comes next. In "e.g., this" the comma goes while the dot before it stays, since "e.g" is
// an abbreviation. A mark standing alone takes white space with it, so ". . ." leaves an empty
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelPunctuation,
    testing::Values(TextCase{"Thanks for coming. See you tomorrow, okay?", "Thanks for coming See you tomorrow okay"},
                    TextCase{"Sounds good, see you at five.", "Sounds good see you at five"},
                    TextCase{"Use e.g. apples, i.e. fruit.", "Use e.g. apples i.e. fruit"},
                    TextCase{"e.g., this", "e.g. this"},
                    TextCase{"I live in the U.S. now.", "I live in the U.S. now"},
                    TextCase{"Mr. Smith arrived.", "Mr Smith arrived"},
                    TextCase{"It's 3.14 exactly.", "It's 3.14 exactly"},
                    TextCase{"Version 2.0.1 is out.", "Version 2.0.1 is out"}, TextCase{"a,b", "a,b"},
                    TextCase{"Wait... what?!", "Wait what"},
                    TextCase{"\u201CQuoted.\u201D he said.", "\u201CQuoted\u201D he said"},
                    TextCase{"(Really?) yes.", "(Really) yes"}, TextCase{"Hello , world", "Hello world"},
                    TextCase{"Hello ,world", "Hello ,world"}, TextCase{"Ok.\nNext line.", "Ok\nNext line"},
                    TextCase{"\u4F60\u597D\u3002", "\u4F60\u597D\u3002"}, TextCase{". . .", ""},
                    // The ellipsis character and dashes are not the model's marks to take.
                    TextCase{"So\u2026 well \u2014 yes.", "So\u2026 well \u2014 yes"},
                    // A closer after a run at the end: the run goes, the closer stays.
                    TextCase{"He said \"no.\"", "He said \"no\""},
                    // Leading white space is not this pass's to trim.
                    TextCase{"  Hi.  ", "  Hi"}, TextCase{"", ""}),
    zidivar_test::case_name<TextCase>);

struct AbbreviationCase {
  // The cases are stored and run later, so this view must point at a literal, not at a temporary
  // string.
  std::string_view text;
  bool expected;
};

void PrintTo(const AbbreviationCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class Abbreviations : public testing::TestWithParam<AbbreviationCase> {};

TEST_P(Abbreviations, AreDotsBetweenPiecesOfOneOrTwoLetters) {
  EXPECT_EQ(ends_with_abbreviation(GetParam().text), GetParam().expected);
}

// The text must end in the letters of a last piece, so "e.g" passes while "e." and "e.g " with its
// space fail. "abc.d" fails on a first piece of three letters, and "3.5" because digits are not
// letters.
INSTANTIATE_TEST_SUITE_P(Cases, Abbreviations,
                         testing::Values(AbbreviationCase{"see e.g", true}, AbbreviationCase{"U.S", true},
                                         AbbreviationCase{"a Ph.D", true}, AbbreviationCase{"at 9 a.m", true},
                                         AbbreviationCase{"ab.cd", true}, AbbreviationCase{"\u00E9.\u00E0", true},
                                         AbbreviationCase{"Mr", false}, AbbreviationCase{"etc", false},
                                         AbbreviationCase{"3.5", false}, AbbreviationCase{"abc.d", false},
                                         AbbreviationCase{"e.", false}, AbbreviationCase{"e.g ", false},
                                         AbbreviationCase{"", false}),
                         zidivar_test::case_name<AbbreviationCase>);

// The pipeline runs the pass only for a dictation whose profile says so.
TEST(ModelPunctuationPass, RunsOnlyWhenTheProfileLeavesThePunctuationOut) {
  const TransformConfig config;
  // The braces replace the default bits, so this profile asks for the pass without typed_delivery.
  const TargetProfile strip{TargetProfile::strip_model_punctuation};
  EXPECT_EQ(apply_transforms("Hi there, friend.", config, strip, DeliveryKind::whole_dictation).text,
            "Hi there friend");
  EXPECT_EQ(apply_transforms("Hi there, friend.", config, {}, DeliveryKind::whole_dictation).text,
            "Hi there, friend.");
}

}  // namespace
}  // namespace zidivar_lib::transforms
