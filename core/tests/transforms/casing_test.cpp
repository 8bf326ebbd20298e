/*
 * Checks the casing of the first word of a dictated text, first on its own and then inside the
 * pipeline. Two tables cover raising and lowering the first letter, and a third covers the test
 * for a snippet trigger at the start of the text. The last test joins them through
 * apply_transforms, where the first letter is raised only after a spoken break was removed, and a
 * leading snippet trigger prevents it.
 */
#include "transforms/casing.h"

#include <gtest/gtest.h>

#include "case_names.h"
#include "transforms/pipeline.h"

namespace zidivar_lib::transforms {
namespace {

struct CaseCase {
  std::string_view text;
  std::string_view expected;
};

void PrintTo(const CaseCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class CapitaliseFirstWord : public testing::TestWithParam<CaseCase> {};

TEST_P(CapitaliseFirstWord, UpperCasesOnlyAFirstWordAllInLowerCase) {
  EXPECT_EQ(capitalise_first_word(GetParam().text), GetParam().expected);
}

// One capital anywhere in the first word leaves it alone, as in "iPhone" and "hELLO". Nothing is
// skipped to find a letter, so a leading space, quote or digit also means no change. Upper-casing
// can lengthen the text: "ß" becomes "SS" and the single character U+FB01 becomes "FI". The stray
// byte at the end of "caf\xC3" must come through untouched.
INSTANTIATE_TEST_SUITE_P(Cases, CapitaliseFirstWord,
                         testing::Values(CaseCase{"hello world", "Hello world"}, CaseCase{"i'm here", "I'm here"},
                                         CaseCase{"éclair", "Éclair"}, CaseCase{"ßtraße", "SStraße"},
                                         CaseCase{"\uFB01ne", "FIne"}, CaseCase{"x", "X"}, CaseCase{"iPhone", "iPhone"},
                                         CaseCase{"hELLO", "hELLO"}, CaseCase{"Hello", "Hello"},
                                         CaseCase{"123abc", "123abc"}, CaseCase{" hello", " hello"},
                                         CaseCase{"\"hello\"", "\"hello\""}, CaseCase{"", ""},
                                         CaseCase{"caf\xC3", "Caf\xC3"}),
                         zidivar_test::case_name<CaseCase>);

class LowercaseFirstWord : public testing::TestWithParam<CaseCase> {};

TEST_P(LowercaseFirstWord, LowerCasesOnlyAPlainCapitalisedFirstWord) {
  EXPECT_EQ(lowercase_first_word(GetParam().text), GetParam().expected);
}

// Only a capital followed by lower-case letters is lowered. One-letter words such as "I" and "A"
// stay, while "An" changes. The apostrophe does not end the word, so the B in "O'Brien" protects
// it, whereas "Six" is judged without "o'clock".
INSTANTIATE_TEST_SUITE_P(Cases, LowercaseFirstWord,
                         testing::Values(CaseCase{"Six o'clock", "six o'clock"}, CaseCase{"Hello World", "hello World"},
                                         CaseCase{"An apple", "an apple"}, CaseCase{"Élan vital", "élan vital"},
                                         CaseCase{"I am", "I am"}, CaseCase{"A", "A"}, CaseCase{"USA", "USA"},
                                         CaseCase{"NASA rocks", "NASA rocks"}, CaseCase{"McDonald", "McDonald"},
                                         CaseCase{"O'Brien", "O'Brien"}, CaseCase{"iPhone", "iPhone"},
                                         CaseCase{"5 apples", "5 apples"}, CaseCase{"ÀB", "ÀB"}),
                         zidivar_test::case_name<CaseCase>);

struct TriggerCase {
  std::string_view text;
  std::vector<Snippet> snippets;
  bool expected;
};

// Many rows share the text "hello there", so the trigger is printed as well. Each row needs at
// least one snippet, because at(0) throws on an empty list.
void PrintTo(const TriggerCase& c, std::ostream* os) {
  *os << zidivar_test::quoted(c.text) << " with " << zidivar_test::quoted(c.snippets.at(0).trigger);
}

class StartsWithSnippetTrigger : public testing::TestWithParam<TriggerCase> {};

TEST_P(StartsWithSnippetTrigger, NeedsAWholeVariantAtTheStart) {
  EXPECT_EQ(starts_with_snippet_trigger(GetParam().text, GetParam().snippets), GetParam().expected);
}

// A trigger may hold several variants split by semicolons, and any one of them is enough. Case and
// outer punctuation are ignored, so "Hello!" matches, but " ?! " has no word left to match. A
// hyphen continues the word, which is why "hello" does not match "hello-there".
INSTANTIATE_TEST_SUITE_P(Cases, StartsWithSnippetTrigger,
                         testing::Values(TriggerCase{"hello there", {{"hello", "x"}}, true},
                                         TriggerCase{"hello there", {{"HELLO", "x"}}, true},
                                         TriggerCase{"hello there", {{"x; hello there", "x"}}, true},
                                         TriggerCase{"hello there", {{"Hello!", "x"}}, true},
                                         TriggerCase{"hello there", {{"hell", "x"}}, false},
                                         TriggerCase{"hello there", {{" ?! ", "x"}}, false},
                                         TriggerCase{"hello-there", {{"hello", "x"}}, false},
                                         TriggerCase{"well hello there", {{"hello", "x"}}, false}),
                         zidivar_test::case_name<TriggerCase>);

TEST(FirstLetterCasing, RunsOnlyWhenABreakSaidFirstWasTakenOutOfPastedText) {
  TransformConfig config;
  config.spoken_punctuation = true;
  // An explicit 0 is not the same as the default: the same dictation gives "Hello there" with this
  // profile and "hello there" with the next.
  const TargetProfile pasted{0};
  const TargetProfile typed{};

  auto out = apply_transforms("New paragraph hello there", config, pasted, DeliveryKind::whole_dictation);
  EXPECT_EQ(out.text, "Hello there");
  // The spoken break is cut from the text and reported here instead, whichever profile is used.
  EXPECT_EQ(out.leading_break, LineBreak::paragraph);

  out = apply_transforms("New paragraph hello there", config, typed, DeliveryKind::whole_dictation);
  EXPECT_EQ(out.text, "hello there");
  EXPECT_EQ(out.leading_break, LineBreak::paragraph);

  // No break said first: the model's casing stays.
  EXPECT_EQ(apply_transforms("hello there", config, pasted, DeliveryKind::whole_dictation).text, "hello there");

  // A snippet trigger at the start is left for the snippet pass as said.
  // (A one-word trigger matches only with the capitals it was saved with.)
  config.snippets = {{"sig", "SIGNATURE"}};
  // Had the first word been raised to "Sig", the trigger "sig" would no longer match and no
  // signature would be inserted.
  out = apply_transforms("New line sig please", config, pasted, DeliveryKind::whole_dictation);
  EXPECT_EQ(out.text, "SIGNATURE please");
  EXPECT_EQ(out.snippets_fired, (std::vector<SnippetFired>{{"sig"}}));
}

}  // namespace
}  // namespace zidivar_lib::transforms
