/*
 * Checks the pass that writes spoken numbers as digits, along with two helpers that recognise a
 * number token and give a number word its kind and value. The first two tables pair rows that look
 * alike but end differently, one with rewrites and the other mostly with phrases that stay as
 * words. Two further tests hand the pass the other inputs it takes: snippets, whose triggers must
 * stay in words, and correction marks, whose positions must follow the text as it shrinks.
 */
#include "transforms/spoken_numbers.h"

#include <gtest/gtest.h>

#include "case_names.h"

namespace zidivar_lib::transforms {
namespace {

struct NumberCase {
  std::string_view text;
  std::string_view expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

// Serves both tables below; GoogleTest puts Written or LeftAsWords before the suite name, which
// keeps the two sets apart.
class SpokenNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(SpokenNumbers, WriteNumbersInDigitsWhereTheyReadAsNumbers) {
  // With no snippets and no marks, the number rules alone decide the result.
  EXPECT_EQ(format_spoken_numbers(GetParam().text, {}, {}).text, GetParam().expected);
}

// Digits below 10,000 carry no comma, so 9000 but 12,000. Whole millions keep the word: two
// billion three hundred million is 2300 million, while three million and five is written out as
// 3,000,005. An ordinal ending follows the last two digits, giving 101st but 111th. A number under
// ten turns to digits before "percent" or in a range with a larger one, so "five through twelve"
// becomes "5 through 12". A comma, colon or semicolon before a number does not hold it back.
INSTANTIATE_TEST_SUITE_P(
    Written, SpokenNumbers,
    testing::Values(
        NumberCase{"We have twenty five apples", "We have 25 apples"},
        NumberCase{"Yes, twenty five apples", "Yes, 25 apples"}, NumberCase{"Ok: twenty five apples", "Ok: 25 apples"},
        NumberCase{"Good; twenty five people", "Good; 25 people"},
        NumberCase{"We have ten apples", "We have 10 apples"}, NumberCase{"We have five percent", "We have 5%"},
        NumberCase{"a rise of ten per cent", "a rise of 10%"}, NumberCase{"a rise of 25 percent", "a rise of 25%"},
        NumberCase{"a rise of 3.5 percent", "a rise of 3.5%"}, NumberCase{"We have nine thousand", "We have 9000"},
        NumberCase{"it was two hundred and fifty", "it was 250"},
        NumberCase{"it was one thousand two hundred", "it was 1200"},
        NumberCase{"it was one hundred thousand", "it was 100,000"},
        NumberCase{"it was three million and five", "it was 3,000,005"},
        NumberCase{"it was one billion", "it was 1 billion"}, NumberCase{"it was three million", "it was 3 million"},
        NumberCase{"it was two billion three hundred million", "it was 2300 million"},
        NumberCase{"it was one hundred million", "it was 100 million"},
        NumberCase{"it was twelve thousand", "it was 12,000"},
        NumberCase{"it was nine hundred ninety nine thousand nine hundred ninety nine", "it was 999,999"},
        NumberCase{"it was two million five hundred thousand", "it was 2,500,000"},
        NumberCase{"it was twenty-five", "it was 25"}, NumberCase{"the twenty first of May", "the 21st of May"},
        NumberCase{"the twenty-third of May", "the 23rd of May"},
        NumberCase{"the one hundred and first time", "the 101st time"},
        NumberCase{"the one hundred eleventh time", "the 111th time"},
        NumberCase{"the one hundred twelfth time", "the 112th time"}, NumberCase{"the one thousandth", "the 1000th"},
        NumberCase{"the twentieth time", "the 20th time"}, NumberCase{"the tenth time", "the 10th time"},
        NumberCase{"We got twenty three, twenty four and twenty five", "We got 23, 24 and 25"},
        NumberCase{"from ten through twenty", "from 10 through 20"},
        NumberCase{"pages five through twelve", "pages 5 through 12"},
        NumberCase{"pages twelve through five", "pages 12 through 5"},
        NumberCase{"from five to twelve", "from 5 to 12"}, NumberCase{"from five - 12", "from 5 - 12"},
        NumberCase{"three point five million", "three point 5 million"},
        NumberCase{"a wait of thirty seconds", "a wait of 30 seconds"}),
    zidivar_test::case_name<NumberCase>);

// A number that opens the text or follows a full stop or question mark stays, as does one with a
// capital inside a sentence. So do neighbours that do not form one number, such as "ten thirty" or
// "twenty twenty six", and hundreds counted with eleven or more, as in "fifteen hundred". "second"
// may be a unit of time, so "the twenty second" stays where "twenty first" became 21st. "thru"
// does not make a range: five stays and twelve alone becomes 12.
INSTANTIATE_TEST_SUITE_P(LeftAsWords, SpokenNumbers,
                         testing::Values(NumberCase{"twenty five apples here", "twenty five apples here"},
                                         NumberCase{"Good. twenty five people came", "Good. twenty five people came"},
                                         NumberCase{"Why? twenty five", "Why? twenty five"},
                                         NumberCase{"We have Twenty five apples", "We have Twenty five apples"},
                                         NumberCase{"We have one apple", "We have one apple"},
                                         NumberCase{"It was the fifth day", "It was the fifth day"},
                                         NumberCase{"pages five through nine", "pages five through nine"},
                                         NumberCase{"pages five thru twelve", "pages five thru 12"},
                                         NumberCase{"in nineteen hundred", "in nineteen hundred"},
                                         NumberCase{"about fifteen hundred", "about fifteen hundred"},
                                         NumberCase{"about twenty five hundred", "about twenty five hundred"},
                                         NumberCase{"about eleven hundred and one", "about eleven hundred and one"},
                                         NumberCase{"in twenty twenty six", "in twenty twenty six"},
                                         NumberCase{"in nineteen ninety nine", "in nineteen ninety nine"},
                                         NumberCase{"in the nineteen nineties", "in the nineteen nineties"},
                                         NumberCase{"at ten thirty", "at ten thirty"},
                                         NumberCase{"at nine fifteen", "at nine fifteen"},
                                         NumberCase{"at ten ten", "at ten ten"},
                                         NumberCase{"split fifty fifty", "split fifty fifty"},
                                         NumberCase{"a thirty second clip", "a thirty second clip"},
                                         NumberCase{"the twenty second", "the twenty second"},
                                         NumberCase{"the twenty-second", "the twenty-second"},
                                         NumberCase{"about a hundred", "about a hundred"},
                                         NumberCase{"about a thousand and twenty", "about a thousand and twenty"},
                                         NumberCase{"the hundredth time", "the hundredth time"},
                                         NumberCase{"about twelve thousand million", "about twelve thousand million"},
                                         NumberCase{"They are in their twenties", "They are in their twenties"},
                                         NumberCase{"It costs zero dollars", "It costs zero dollars"},
                                         NumberCase{"it is one trillion", "it is one trillion"},
                                         NumberCase{"digits 3.5 and 1,200 stay", "digits 3.5 and 1,200 stay"},
                                         NumberCase{"someone often", "someone often"}),
                         zidivar_test::case_name<NumberCase>);

TEST(SpokenNumbers, LeavesSnippetTriggersToTheSnippetPass) {
  // The semicolon separates two triggers in one entry. If their words became digits here, "25"
  // would no longer match the spoken trigger when the snippets are looked up.
  const std::vector<Snippet> snippets = {{"twenty five; code one two", "x"}};
  EXPECT_EQ(format_spoken_numbers("we have twenty five and twenty six", snippets, {}).text,
            "we have twenty five and 26");
  // The trigger matches despite its capital, and the word after it is still free to change, so
  // "thirty" becomes 30.
  EXPECT_EQ(format_spoken_numbers("say Code one two thirty", snippets, {}).text, "say Code one two 30");
}

TEST(SpokenNumbers, MovesTheMarksPastWhatItRewrote) {
  // "Kubernetes" and "Postgres" are marked; the number between them shrinks.
  const std::string_view text = "Kubernetes has twenty five pods and Postgres one hundred and two";
  // The mark at 15 to 26 covers "twenty five" and is dropped with the words it marked. The number
  // goes from 11 characters to 2, so the mark on "Postgres" moves back by 9, from 36 to 27. Its
  // third value stays 2, as the marks left over are not renumbered.
  const auto result = format_spoken_numbers(text, {}, {{0, 10, 0}, {15, 26, 1}, {36, 44, 2}});
  EXPECT_EQ(result.text, "Kubernetes has 25 pods and Postgres 102");
  EXPECT_EQ(result.marks, (std::vector<CorrectionMark>{{0, 10, 0}, {27, 35, 2}}));
  // Nothing rewritten: the marks are as they were.
  EXPECT_EQ(format_spoken_numbers("no numbers", {}, {{0, 2, 0}}).marks, (std::vector<CorrectionMark>{{0, 2, 0}}));
}

struct TokenCase {
  std::string_view text;
  bool number;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class NumberTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(NumberTokens, AreDigitsOrNumberWords) { EXPECT_EQ(is_number_token(GetParam().text), GetParam().number); }

// Digits may carry commas and stops but at least one digit is needed, so "1.2." passes and ",."
// fails. A hyphen may join tens to a small unit: "twenty-five" passes, "five-twenty" and
// "twenty-ten" fail. "fifth" passes although "the fifth day" is left in words above, so being a
// number token does not mean being rewritten.
INSTANTIATE_TEST_SUITE_P(Cases, NumberTokens,
                         testing::Values(TokenCase{"1,200", true}, TokenCase{"3.5", true}, TokenCase{"42", true},
                                         TokenCase{"Six", true}, TokenCase{"fifth", true}, TokenCase{"eighth", true},
                                         TokenCase{"twentieth", true}, TokenCase{"hundredth", true},
                                         TokenCase{"twenty-five", true}, TokenCase{"twenty-first", true},
                                         TokenCase{"3D", false}, TokenCase{"1.2.", true}, TokenCase{",.", false},
                                         TokenCase{"zero", false}, TokenCase{"trillion", false},
                                         TokenCase{"five-twenty", false}, TokenCase{"twenty-ten", false},
                                         TokenCase{"both", false}, TokenCase{"th", false}),
                         zidivar_test::case_name<TokenCase>);

// The result is empty for a word that is no cardinal: "first" has no value, though "twenty-first"
// counts as a token above. Units run past ten, so "nineteen" is a unit and not tens.
TEST(NumberTokens, NumberWordsHaveAKindAndAValue) {
  EXPECT_EQ(number_word_value("Nineteen"), (NumberWordValue{NumberKind::unit, 19}));
  EXPECT_EQ(number_word_value("forty"), (NumberWordValue{NumberKind::tens, 40}));
  EXPECT_EQ(number_word_value("hundred"), (NumberWordValue{NumberKind::hundred, 100}));
  EXPECT_EQ(number_word_value("BILLION"), (NumberWordValue{NumberKind::scale, 1'000'000'000}));
  EXPECT_FALSE(number_word_value("first"));
  EXPECT_FALSE(number_word_value("fourty"));
}

}  // namespace
}  // namespace zidivar_lib::transforms
