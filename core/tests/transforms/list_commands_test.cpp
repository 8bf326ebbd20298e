/*
 * Checks when spoken phrases such as "bullet point", "next item" or "One," turn into list lines
 * and when they stay as words. The SpokenLists suites share one test body that calls
 * format_list_commands; they differ in the kind of speech they cover, from plain commands to
 * counted points after an introduction. Smaller tests pin two helpers, find_counted_point and
 * current_item_content. The last test goes through apply_transforms to show which setting switches
 * the pass on.
 */
#include "transforms/list_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "case_names.h"
#include "transforms/pipeline.h"

namespace zidivar_lib::transforms {
namespace {

// Rows are aggregate initialisers, so the field order matters: a row that needs snippets has to
// spell out both flags before them.
struct ListCase {
  std::string_view text;
  std::string_view expected;
  // Raises the first letter of an item; with false, "call mom" keeps its small letter.
  bool capitalise = true;
  // With true, a joining word or comma left at the end of the last item is dropped: "bullet point
  // eggs and" gives "- Eggs", while false keeps "- Eggs and".
  bool ended_with_break = false;
  // Triggers that take precedence over the list commands spelled the same way.
  std::vector<Snippet> snippets = {};
};

// Prints the text alone, so a failure message does not show a row's flags or snippets.
void PrintTo(const ListCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class SpokenLists : public testing::TestWithParam<ListCase> {};

TEST_P(SpokenLists, BecomeListLinesOnlyWhereSaidAsCommands) {
  const auto& c = GetParam();
  // The function takes the snippets before the flags, unlike the field order of ListCase. Both
  // flags are bool, so swapping them would still compile.
  EXPECT_EQ(format_list_commands(c.text, c.snippets, c.capitalise, c.ended_with_break), c.expected);
}

// How much proof a command needs depends on where it stands. At the start of the text, or after a
// sentence end or colon, "numbered list" works with a single item. In mid-sentence it needs two
// "next item" cues: "Okay so numbered list call mom next item buy milk" stays, and a third item
// turns it into a list. Variants such as "numberlist" or "number list" need one "next item" even
// in a good place. An "and" just before an accepted command goes with it, and a "next item" right
// after the heading uses up no number.
INSTANTIATE_TEST_SUITE_P(
    Commands, SpokenLists,
    testing::Values(
        ListCase{"Todo: bullet point call mom next item buy milk", "Todo:\n- Call mom\n- Buy milk"},
        ListCase{"Todo: bullet point call mom next item buy milk", "Todo:\n- call mom\n- buy milk", false},
        ListCase{"numbered list call mom next item buy milk", "1. Call mom\n2. Buy milk"},
        ListCase{"numberlist call mom next item buy milk", "1. Call mom\n2. Buy milk"},
        ListCase{"bulletet list eggs next item milk", "- Eggs\n- Milk"},
        ListCase{"numberlist call mom", "numberlist call mom"},
        ListCase{"Okay. Numbered list call mom.", "Okay.\n1. Call mom."},
        ListCase{"Okay so numbered list call mom next item buy milk",
                 "Okay so numbered list call mom next item buy milk"},
        ListCase{"Okay so numbered list call mom next item buy milk next item walk the dog",
                 "Okay so\n1. Call mom\n2. Buy milk\n3. Walk the dog"},
        ListCase{"Okay, number list attached.", "Okay, number list attached."},
        ListCase{"Okay. Number list attached.", "Okay. Number list attached."},
        ListCase{"Okay. Number list attached next item two", "Okay.\n1. Attached\n2. Two"},
        ListCase{"Numbered list for the team: eggs", "Numbered list for the team: eggs"},
        ListCase{"Numbered list for the team next item eggs", "1. For the team\n2. Eggs"},
        ListCase{"Numbered list: call mom, next item, buy milk.", "1. Call mom\n2. Buy milk."},
        ListCase{"numbered list next item eggs next item milk", "1. Eggs\n2. Milk"},
        ListCase{"numbered list number one eggs", "1. Eggs"},
        ListCase{"Shopping and numbered list eggs next item milk next item bread",
                 "Shopping\n1. Eggs\n2. Milk\n3. Bread"},
        ListCase{"Shopping and numbered list eggs next item milk", "Shopping and numbered list eggs next item milk"},
        ListCase{"numbered list, item b. next item c", "1. Item b.\n2. C"},
        ListCase{"numbered list item a, buy milk next item item b, get eggs",
                 "numbered list item a, buy milk next item item b, get eggs"},
        ListCase{"numbered list item a next item b", "1. A\n2. B"}),
    zidivar_test::case_name<ListCase>);

INSTANTIATE_TEST_SUITE_P(
    TalkedAbout, SpokenLists,
    testing::Values(ListCase{"I counted two next item boxes", "I counted two next item boxes"},
                    ListCase{"The next item is milk", "The next item is milk"},
                    ListCase{"Add a bullet point here", "Add a bullet point here"},
                    ListCase{"the bullet point eggs", "the bullet point eggs"},
                    ListCase{"mp3 bullet point eggs", "mp3 bullet point eggs"},
                    ListCase{"well-known bullet point eggs", "well-known bullet point eggs"},
                    ListCase{"Use bullet points for this", "Use bullet points for this"},
                    ListCase{"bullet point of view", "bullet point of view"},
                    ListCase{"Todo bullet point call mom", "Todo bullet point call mom"},
                    ListCase{"bullet point", "bullet point"}, ListCase{"next item", "next item"},
                    ListCase{"eggs bullet point", "eggs bullet point"},
                    ListCase{"bullet point\nmilk", "bullet point\nmilk"}, ListCase{"", ""}),
    zidivar_test::case_name<ListCase>);

// The comma or "and" that joins two items is dropped, but a full stop stays with its item, and
// "and" survives when it is the whole item. Once a sentence has ended and other words follow, a
// later "bullet point" is plain text; the dots of "e.g." and "Dr." do not end a sentence. One line
// break before "next item" continues the list, a blank line closes it. Spoken numbers must follow
// on: after item 1, "Number 3a" stays in the text. Words with inner capitals, like "iPhone", keep
// their casing, and a leading sharp s becomes "SS".
INSTANTIATE_TEST_SUITE_P(
    Items, SpokenLists,
    testing::Values(
        ListCase{"bullet point eggs, bullet point milk", "- Eggs\n- Milk"},
        ListCase{"bullet point eggs and bullet point milk", "- Eggs\n- Milk"},
        ListCase{"bullet point eggs bullet point milk", "- Eggs\n- Milk"},
        ListCase{"bullet point and next item milk", "- And\n- Milk"},
        ListCase{"bullet point eggs. I like them bullet point milk", "- Eggs. I like them bullet point milk"},
        ListCase{"bullet point eggs, I like them bullet point milk", "- Eggs, I like them\n- Milk"},
        ListCase{"bullet point eggs e.g. brown bullet point milk", "- Eggs e.g. brown\n- Milk"},
        ListCase{"bullet point see Dr. Who bullet point milk", "- See Dr. Who\n- Milk"},
        ListCase{"bullet point eggs\nnext item milk", "- Eggs\n- Milk"},
        ListCase{"bullet point eggs, \nnext item milk", "- Eggs\n- Milk"},
        ListCase{"bullet point eggs\n\nnext item milk", "- Eggs\n\nnext item milk"},
        ListCase{"bullet point eggs\nmilk next item bread", "- Eggs\nmilk next item bread"},
        ListCase{"bullet point iPhone case next item eBay order", "- iPhone case\n- eBay order"},
        ListCase{"bullet point 3 eggs", "- 3 eggs"},
        ListCase{"bullet point \u00FCber", "- \u00DCber"},
        ListCase{"bullet point \u00DFtra\u00DFe", "- SStra\u00DFe"},
        ListCase{"bullet point eggs and", "- Eggs", true, true},
        ListCase{"bullet point eggs, milk,", "- Eggs, milk", true, true},
        ListCase{"bullet point eggs and", "- Eggs and"},
        ListCase{"bullet point eggs, milk,", "- Eggs, milk,"},
        ListCase{"Groceries. Number one eggs. Number two milk. Number three bread.",
                 "Groceries.\n1. Eggs.\n2. Milk.\n3. Bread."},
        ListCase{"Groceries. Number one eggs. Number three milk.", "Groceries. Number one eggs. Number three milk."},
        ListCase{"number one call mom number two buy milk", "number one call mom number two buy milk"},
        ListCase{"numbered list eggs number 2 milk", "1. Eggs\n2. Milk"},
        ListCase{"Numbered list eggs. Number 2a. Milk", "1. Eggs.\n2. A. Milk"},
        ListCase{"Numbered list eggs. Number 3a. Milk", "1. Eggs. Number 3a. Milk"},
        ListCase{"Numbered list eggs. Number 2a is it", "1. Eggs. Number 2a is it"}),
    zidivar_test::case_name<ListCase>);

// A trigger equal to a command phrase disables that command, so "next item" stays inside the first
// item. "numberlist" then has no "next item" left to support it and the text is untouched. An item
// that begins with a trigger keeps its small letter, whatever the trigger's own casing, as in "-
// sig please"; this pass does not expand the snippet.
INSTANTIATE_TEST_SUITE_P(
    Snippets, SpokenLists,
    testing::Values(ListCase{"bullet point eggs next item milk", "- Eggs next item milk", true, false,
                             {Snippet{"next item", "NEXT"}}},
                    ListCase{"numberlist eggs next item milk", "numberlist eggs next item milk", true, false,
                             {Snippet{"next item", "NEXT"}}},
                    ListCase{"bullet point sig please next item milk", "- sig please\n- Milk", true, false,
                             {Snippet{"Sig", "Best, Ann"}}},
                    ListCase{"Todo: bullet point call mom", "Todo: bullet point call mom", true, false,
                             {Snippet{"bullet point", "•"}}}),
    zidivar_test::case_name<ListCase>);

INSTANTIATE_TEST_SUITE_P(
    CountedPoints, SpokenLists,
    testing::Values(
        ListCase{"A list of things to do. One, call mom. Two, buy milk.",
                 "A list of things to do.\n1. Call mom.\n2. Buy milk."},
        ListCase{"A list of things to do. First, call mom. Second, buy milk.",
                 "A list of things to do.\n1. Call mom.\n2. Buy milk."},
        ListCase{"A list of things to do. 1, call mom. 2, buy milk.",
                 "A list of things to do.\n1. Call mom.\n2. Buy milk."},
        ListCase{"Dear team: one, call mom. Two, buy milk.", "Dear team: one, call mom. Two, buy milk."},
        ListCase{"Agenda: one, intro. Two, budget.", "Agenda:\n1. Intro.\n2. Budget."},
        ListCase{"The steps: first, mix. Second, bake. Third, eat.", "The steps:\n1. Mix.\n2. Bake.\n3. Eat."},
        ListCase{"Ingredients. One, flour. Two, sugar.", "Ingredients. One, flour. Two, sugar."},
        ListCase{"A list of things to do. One, call mom.", "A list of things to do. One, call mom."},
        ListCase{"A list of chores. One, the dog. Three, the fish.",
                 "A list of chores. One, the dog. Three, the fish."},
        ListCase{"A list of chores. One, the dog. Three, the fish. Two, the cat.",
                 "A list of chores.\n1. The dog. Three, the fish.\n2. The cat."},
        ListCase{"A list of things to do. One, two, three.", "A list of things to do. One, two, three."},
        ListCase{"A list of things to do. One call mom. Two buy milk.",
                 "A list of things to do. One call mom. Two buy milk."},
        ListCase{"A list of things to do. 1. Call mom. 2. Buy milk.",
                 "A list of things to do. 1. Call mom. 2. Buy milk."},
        ListCase{"Here is a list of chores. I think. One, the dog. Two, the cat.",
                 "Here is a list of chores. I think. One, the dog. Two, the cat."},
        ListCase{"A list of chores one, the dog. Two, the cat.", "A list of chores one, the dog. Two, the cat."},
        ListCase{"The steps are one, eggs. Two, milk.", "The steps are:\n1. Eggs.\n2. Milk."},
        ListCase{"Things I need to buy one, eggs. Two, milk.", "Things I need to buy:\n1. Eggs.\n2. Milk."},
        ListCase{"Things I need to buy today, one, eggs. Two, milk.",
                 "Things I need to buy today:\n1. Eggs.\n2. Milk."},
        ListCase{"Things I want to see. One, Rome. Two, Paris.", "Things I want to see. One, Rome. Two, Paris."},
        ListCase{"A list of chores. One, the dog and two, the cat.",
                 "A list of chores. One, the dog and two, the cat."},
        ListCase{"A list of chores. One, the dog and Two, the cat.", "A list of chores.\n1. The dog\n2. The cat."},
        ListCase{"A list of chores:\nOne, the dog. Two, the cat.", "A list of chores:\n1. The dog.\n2. The cat."},
        ListCase{"A list of chores:\n\nOne, the dog. Two, the cat.",
                 "A list of chores:\n\nOne, the dog. Two, the cat."},
        ListCase{"A list of things to do. One, call mom. Two, buy milk.",
                 "A list of things to do.\n1. call mom.\n2. buy milk.", false}),
    zidivar_test::case_name<ListCase>);

// An empty value means that the text holds no counted point at offset 0.
struct CountedCase {
  std::string_view text;
  std::optional<std::uint32_t> value;
};

void PrintTo(const CountedCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class CountedPointWords : public testing::TestWithParam<CountedCase> {};

TEST_P(CountedPointWords, AreNumbersAndOrdinalsBeforeASeparator) {
  const auto cue = find_counted_point(GetParam().text, 0);
  // Has to stop the test on a mismatch: a cue found where none was expected would make the next
  // line dereference an empty optional.
  ASSERT_EQ(cue.has_value(), GetParam().value.has_value());
  if (cue) EXPECT_EQ(cue->value, *GetParam().value);
}

// Digits count from 1 with at most two places, so "0" and "123" fail. Number words reach at least
// twenty, but ordinals stop at tenth. The separator must touch the word and be a comma, colon or
// semicolon; a full stop does not do. If another counting word comes next, as in "one, two", the
// speaker is just counting and there is no point, even with dots between the two. Nothing at all
// after the separator is accepted.
INSTANTIATE_TEST_SUITE_P(Cases, CountedPointWords,
                         testing::Values(CountedCase{"One, eggs", 1}, CountedCase{"twenty: eggs", 20},
                                         CountedCase{"TENTH; eggs", 10}, CountedCase{"12, eggs", 12},
                                         CountedCase{"0, eggs", std::nullopt}, CountedCase{"123, eggs", std::nullopt},
                                         CountedCase{"one eggs", std::nullopt}, CountedCase{"one , eggs", std::nullopt},
                                         CountedCase{"one. eggs", std::nullopt}, CountedCase{"one,", 1},
                                         CountedCase{"one, two", std::nullopt},
                                         CountedCase{"first, ... second", std::nullopt},
                                         CountedCase{"eleventh, eggs", std::nullopt}),
                         zidivar_test::case_name<CountedCase>);

// An empty string and nullopt mean different things: "- " is an item with no words yet, while
// nullopt says that the last line is not an item. The marker needs its space, so "1.Eggs" does not
// count. Spaces and marks at the end are cut from the content.
TEST(ItemContent, IsTheWordsOfAnItemOnTheLastLine) {
  EXPECT_EQ(current_item_content("x\n- Eggs, "), "Eggs");
  EXPECT_EQ(current_item_content("12. Milk..."), "Milk");
  EXPECT_EQ(current_item_content("- "), "");
  EXPECT_EQ(current_item_content("- Eggs\nmore"), std::nullopt);
  EXPECT_EQ(current_item_content("1.Eggs"), std::nullopt);
}

// The pass belongs to Format as I speak: with it off the words stay.
TEST(ListPass, RunsOnlyWithFormatAsISpeak) {
  TransformConfig config;
  EXPECT_EQ(apply_transforms("bullet point eggs", config, {}, DeliveryKind::whole_dictation).text,
            "bullet point eggs");
  // This flag is the sole difference from the call above, so the changed result comes from it. The
  // terminal check below uses the same config and varies the target instead.
  config.spoken_punctuation = true;
  EXPECT_EQ(apply_transforms("bullet point eggs", config, {}, DeliveryKind::whole_dictation).text, "- Eggs");
  // In a terminal the items keep the speaker's letters.
  EXPECT_EQ(apply_transforms("bullet point eggs", config, {TargetProfile::terminal}, DeliveryKind::whole_dictation)
                .text,
            "- eggs");
}

}  // namespace
}  // namespace zidivar_lib::transforms
