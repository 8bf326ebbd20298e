/*
 * Runs dictated sentences through apply_backtrack and checks both the rewritten text and the
 * number of corrections applied. One parameterised body serves three tables: corrections that put
 * new words in place of old, corrections that take words back, and phrases that must not count as
 * corrections. The separate tests after them cover the trigger list, the cap on corrections, and
 * what apply_transforms reports when it runs the same step from a config.
 */
#include "transforms/backtrack.h"

#include <gtest/gtest.h>

#include "case_names.h"
#include "transforms/pipeline.h"

namespace zidivar_lib::transforms {
namespace {

struct BacktrackCase {
  std::string_view text;
  std::string_view expected;
  // Rows leave this out when one correction is expected; a row with two corrections, or with none,
  // has to give the count.
  std::uint64_t applied = 1;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BacktrackCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BacktrackCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class Backtrack : public testing::TestWithParam<BacktrackCase> {};

TEST_P(Backtrack, TakesBackWhatTheTriggerCancels) {
  const auto& c = GetParam();
  const auto result = apply_backtrack(c.text, default_backtrack_triggers());
  EXPECT_EQ(result.text, c.expected);
  EXPECT_EQ(result.applied, c.applied);
}

// The words after the trigger decide how much is replaced. "the south gate" starts with a word
// said before, so it replaces the three words "the north gate" and "at six" survives; against the
// four words "the big north gate" the lengths differ, and everything from "the" on goes. With no
// such shared word, "six" replaces only the last word, or the number in "five apples". In the long
// row the earlier "beta" is too far back to be matched, so only "theta" is replaced.
INSTANTIATE_TEST_SUITE_P(
    Replacements, Backtrack,
    testing::Values(
        BacktrackCase{"Book the room for Friday. Scratch that. Book it for Saturday.", "Book it for Saturday."},
        BacktrackCase{"Meet at five, scratch that, six", "Meet at six"},
        BacktrackCase{"I reached out to my manager, no wait, my lead", "I reached out to my lead"},
        BacktrackCase{"Meet at the north gate at six, no wait, the south gate", "Meet at the south gate at six"},
        BacktrackCase{"Meet at the north gate at six, no wait, the south gate.", "Meet at the south gate at six."},
        BacktrackCase{"Meet at the big north gate at six, no wait, the south gate", "Meet at the south gate"},
        BacktrackCase{"We need five apples, scratch that, six", "We need six apples"},
        BacktrackCase{"Buy twenty five apples, scratch that, thirty", "Buy twenty thirty apples"},
        BacktrackCase{"We need five 3D printers, scratch that, six", "We need five 3D six"},
        BacktrackCase{"the cat and the dog, scratch that, the bird", "the cat and the bird"},
        BacktrackCase{"alpha beta gamma delta epsilon zeta eta theta, scratch that, beta",
                      "alpha beta gamma delta epsilon zeta eta beta"},
        BacktrackCase{"alpha beta gamma delta epsilon zeta eta theta, scratch that, xray theta",
                      "alpha beta gamma delta epsilon zeta xray theta"},
        BacktrackCase{"I sent it, scratch that, we sent it", "I sent it, we sent it"},
        BacktrackCase{"Call John, scratch that, then call Mary", "Call John, then call Mary"},
        BacktrackCase{"Hello there, scratch that. We go.", "Hello there, We go."},
        BacktrackCase{"hello there. Scratch that. Goodbye", "hello goodbye"},
        BacktrackCase{"Meet Bob. Scratch that. Alice.", "Meet Alice."},
        BacktrackCase{"buy milk. Scratch that. Call mom.", "buy Call mom."},
        BacktrackCase{"Scratch that, hello there", "Hello there"}, BacktrackCase{"scratch that hello", "hello"},
        BacktrackCase{"Alpha beta, strike that, gamma delta, scratch that", "Alpha gamma delta", 2},
        BacktrackCase{"Send it to Anna, ignore that, to Bob, thanks", "Send it to Bob, thanks"},
        BacktrackCase{"Call Anna, DELETE, that, Bob", "Call Bob"}),
    zidivar_test::case_name<BacktrackCase>);

// With nothing to put in place, the last clause goes: ", then call Bob" is dropped and "Call the
// team." stays. A sentence of a single clause loses only the trigger, unless the trigger stands as
// its own sentence, which empties "Hello there." entirely. The dot in "Dr." must not count as a
// sentence end, or "Call Dr." would be left behind after "Buy milk."
INSTANTIATE_TEST_SUITE_P(
    TakingBack, Backtrack,
    testing::Values(BacktrackCase{"Call the team, then call Bob, scratch that.", "Call the team."},
                    BacktrackCase{"Hello there, scratch that", "Hello there"},
                    BacktrackCase{"Hello there scratch that", "Hello there"},
                    BacktrackCase{"Hello there. Scratch that", ""},
                    BacktrackCase{"Call John... scratch that", "Call John..."},
                    BacktrackCase{"Call Dr. Smith, scratch that", "Call Dr. Smith"},
                    BacktrackCase{"Buy milk. Call Dr. Smith, scratch that", "Buy milk."},
                    BacktrackCase{"Buy milk; call mom, scratch that", "Buy milk"},
                    BacktrackCase{"Buy milk: call mom, scratch that", "Buy milk:"},
                    BacktrackCase{"Call the team, then call Bob, scratch that...", "Call the team."},
                    BacktrackCase{"scratch that scratch that", "", 2}, BacktrackCase{"There is no wait", "There is"},
                    BacktrackCase{"Hello there scratch that. We go.", "Hello there. We go."}),
    zidivar_test::case_name<BacktrackCase>);

// "no wait" is also ordinary speech, so a comma on just one side is not enough when more words
// follow, and a full stop straight after it keeps the phrase too. Triggers match whole words only,
// which spares "rescratch that" and "scratch thats".
INSTANTIATE_TEST_SUITE_P(
    NotCorrections, Backtrack,
    testing::Values(BacktrackCase{"There is no wait.", "There is no wait.", 0},
                    BacktrackCase{"There's no wait at the door", "There's no wait at the door", 0},
                    BacktrackCase{"The place has no wait time", "The place has no wait time", 0},
                    BacktrackCase{"Meet at six, no wait so seven", "Meet at six, no wait so seven", 0},
                    BacktrackCase{"It was no wait, and then", "It was no wait, and then", 0},
                    BacktrackCase{"rescratch that and scratch thats", "rescratch that and scratch thats", 0},
                    // Not a trigger, but the text is always tidied.
                    BacktrackCase{"Hello ,  world", "Hello, world", 0}),
    zidivar_test::case_name<BacktrackCase>);

TEST(Backtrack, TheBuiltInListIsFreshOnEveryCall) {
  auto list = default_backtrack_triggers();
  EXPECT_EQ(list, (std::vector<std::string>{"scratch that", "delete that", "strike that", "ignore that", "no wait"}));
  // Emptying this copy must not reach what a later call returns, so the next call still gives five
  // entries.
  list.clear();
  EXPECT_EQ(default_backtrack_triggers().size(), 5u);
}

TEST(Backtrack, UsesExactlyTheConfiguredTriggers) {
  const std::vector<std::string> mine = {"  ", "", "oops"};
  // The blank entries must be skipped, not matched everywhere, and the built-in phrases are not
  // added to a custom list: "Scratch that." stays as plain text.
  auto result = apply_backtrack("Meet at five, oops, six. Scratch that.", mine);
  EXPECT_EQ(result.text, "Meet at six. Scratch that.");
  EXPECT_EQ(result.applied, 1u);
  result = apply_backtrack("Meet at five, oops, six", std::vector<std::string>{" "});
  EXPECT_EQ(result.text, "Meet at five, oops, six");
  EXPECT_EQ(result.applied, 0u);
}

TEST(Backtrack, StopsAfterSixtyFourCorrections) {
  std::string text;
  for (int i = 0; i < 70; ++i) text += "scratch that ";
  text += "done";
  const auto result = apply_backtrack(text, default_backtrack_triggers());
  EXPECT_EQ(result.applied, most_backtracks);
  // Six phrases remain because 70 were built and 64 are taken out from the front. Both loop counts
  // depend on most_backtracks and must change with it.
  std::string rest;
  for (int i = 0; i < 6; ++i) rest += "scratch that ";
  EXPECT_EQ(result.text, rest + "done");
}

TEST(Backtrack, ThePipelineListsEachTriggerThatTookSomethingBackOnce) {
  TransformConfig config;
  config.enable_backtrack = true;
  config.backtrack_triggers = std::vector<std::string>{"no wait", "scratch that", "no wait", " "};
  const auto out = apply_transforms("Meet at five, scratch that, six. There is no wait. Bring tea, no wait, coffee",
                                    config, {}, DeliveryKind::whole_dictation);
  EXPECT_EQ(out.text, "Meet at six. There is no wait. Bring coffee");
  EXPECT_EQ(out.backtracks_applied, 2u);
  // The order is not the order of speech: "scratch that" fires first in the text, yet "no wait"
  // comes first, as in the config. The repeated "no wait" is reported once and the blank entry not
  // at all.
  EXPECT_EQ(out.heard_backtracks, (std::vector<std::string>{"no wait", "scratch that"}));

  // Present but empty: voice corrections are off, and the text is not even tidied.
  config.backtrack_triggers = std::vector<std::string>{};
  // enable_backtrack is still true here, so the empty list alone switches the step off.
  const auto off = apply_transforms("Meet at five ,  scratch that, six", config, {}, DeliveryKind::whole_dictation);
  EXPECT_EQ(off.text, "Meet at five ,  scratch that, six");
  EXPECT_EQ(off.backtracks_applied, 0u);
}

}  // namespace
}  // namespace zidivar_lib::transforms
