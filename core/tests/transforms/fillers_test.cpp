/*
 * Runs a table of dictated sentences through filler removal twice, once by calling
 * remove_filler_words and once through apply_transforms, and expects the same text and count from
 * both. The list of fillers heard comes from the pipeline result alone, so it is checked there.
 * Removal also tidies spacing, even when it takes no word out; that kind of repair has its own
 * table, which calls tidy_spacing directly.
 */
#include "transforms/fillers.h"

#include <gtest/gtest.h>

#include <optional>

#include "case_names.h"
#include "transforms/pipeline.h"

namespace zidivar_lib::transforms {
namespace {

// removed counts occurrences, while heard names an entry once and in the list's spelling: "um um
// um" gives 3 and {"um"}, and "UM, yes" reports "um". The list comes last so that rows using the
// default can leave it out.
struct FillerCase {
  std::string_view text;
  std::string_view expected;
  std::uint64_t removed;
  std::vector<std::string> heard;
  std::optional<std::vector<std::string>> list = std::nullopt;  // the built-in list
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FillerCase.
void PrintTo(const FillerCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class FillerWords : public testing::TestWithParam<FillerCase> {};

// The pass alone, and through the pipeline, which also lists what was heard.
TEST_P(FillerWords, RemovesFillersWithTheirCommas) {
  const auto& c = GetParam();
  const auto list = c.list.value_or(default_filler_words());
  const auto result = remove_filler_words(c.text, list);
  EXPECT_EQ(result.text, c.expected);
  EXPECT_EQ(result.removed, c.removed);

  TransformConfig config;
  config.remove_fillers = true;
  // Handed on unresolved: for a row without a list the pipeline has to fall back by itself to the
  // same words value_or picked above.
  config.filler_words = c.list;
  const auto out = apply_transforms(c.text, config, {}, DeliveryKind::whole_dictation);
  EXPECT_EQ(out.text, c.expected);
  EXPECT_EQ(out.fillers_removed, c.removed);
  EXPECT_EQ(out.heard_fillers, c.heard);
}

// "like" and "kind of" are not in the built-in list, yet they go when set off by a comma before
// and a mark or the end after: "It was, like, huge." loses the word, "She was like, whatever"
// keeps it. Listed words need no commas, which is why "The ER is busy" loses "ER". In the row with
// "you" and "you know" one removal of the longer entry reports both, since the text lost an
// occurrence of each.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillerWords,
    testing::Values(
        FillerCase{"It was, um, a big deal", "It was a big deal", 1, {"um"}},
        FillerCase{"Um, so I think", "So I think", 1, {"um"}},
        FillerCase{"uh I mean, er, yes", "I mean yes", 2, {"uh", "er"}},
        FillerCase{"It was, like, huge.", "It was huge.", 1, {"like"}},
        FillerCase{"He was, kind of, late.", "He was late.", 1, {"kind of"}},
        FillerCase{"I like this kind of thing.", "I like this kind of thing.", 0, {}},
        FillerCase{"She was like, whatever", "She was like, whatever", 0, {}},
        FillerCase{"He said, like.", "He said.", 1, {"like"}}, FillerCase{"yes, like", "yes", 1, {"like"}},
        // Short clauses around the set-off word make it a list item or an aside.
        FillerCase{"red, blue, like, green", "red, blue, like, green", 0, {}},
        FillerCase{"well, so, like, then", "well, so, like, then", 0, {}},
        FillerCase{"It's, like, you know, fine", "It's, like, you know, fine", 0, {}},
        FillerCase{"I was, like, like, tired", "I was, like, like, tired", 0, {}},
        FillerCase{"It was like, like, so good", "It was like, like, so good", 0, {}},
        FillerCase{"So, um. Yes", "So. Yes", 1, {"um"}}, FillerCase{"Yes um, no", "Yes no", 1, {"um"}},
        FillerCase{"Yes, um no", "Yes, no", 1, {"um"}}, FillerCase{"Well, um; fine", "Well, fine", 1, {"um"}},
        FillerCase{"umm... yes", "yes", 1, {"umm"}}, FillerCase{"UM, yes", "Yes", 1, {"um"}},
        FillerCase{"um um um", "", 3, {"um"}}, FillerCase{"The ER is busy", "The is busy", 1, {"er"}},
        FillerCase{"Hmm, élan vital", "Élan vital", 1, {"hmm"}},
        // The capital of a removed first word goes to whatever word is first now.
        FillerCase{"Um, iPhone sales are up", "IPhone sales are up", 1, {"um"}},
        FillerCase{"It is, you know, fine", "It is fine", 1, {"you know"}, std::vector<std::string>{"you know"}},
        // Longer entries are tried first.
        FillerCase{
            "It is, you know, fine", "It is fine", 1, {"you", "you know"}, std::vector<std::string>{"you", "you know"}},
        FillerCase{"It is, you  know, fine", "It is, you know, fine", 0, {}, std::vector<std::string>{"you know"}},
        FillerCase{"caf\xC3 um, ok", "caf\xC3 ok", 1, {"um"}},
        // A text already holding the marker is only tidied.
        FillerCase{"um \xEF\xBF\xBF  , ok", "um \xEF\xBF\xBF, ok", 0, {}}),
    zidivar_test::case_name<FillerCase>);

TEST(FillerWords, TheBuiltInListIsFreshOnEveryCall) {
  auto list = default_filler_words();
  EXPECT_EQ(list, (std::vector<std::string>{"um", "umm", "uh", "uhh", "er", "erm", "ah", "hmm"}));
  list.clear();
  EXPECT_EQ(default_filler_words().size(), 8u);
}

// An empty entry matches nowhere, and a given list replaces the built-in one, so "um" stays and
// the count is 0. The space before the comma and the doubled space after it are still repaired.
TEST(FillerWords, AListOfEmptyEntriesOnlyTidies) {
  const std::vector<std::string> list = {""};
  const auto result = remove_filler_words("um ,  yes", list);
  EXPECT_EQ(result.text, "um, yes");
  EXPECT_EQ(result.removed, 0u);
}

struct TidyCase {
  std::string_view text;
  std::string_view expected;
};

void PrintTo(const TidyCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class TidySpacing : public testing::TestWithParam<TidyCase> {};

TEST_P(TidySpacing, CollapsesSpacesAndRepairsMarks) { EXPECT_EQ(tidy_spacing(GetParam().text), GetParam().expected); }

// Any run of white space, line breaks and wide spaces included, becomes one plain space, and marks
// at the very start are dropped. Of neighbouring marks a repeated or weaker one goes, as in "Note:
// ; fine", but a sentence end after a comma stays, giving "end,!". The rule looks at characters
// and not at meaning, so "std::vector" loses a colon.
INSTANTIATE_TEST_SUITE_P(Cases, TidySpacing,
                         testing::Values(TidyCase{"It was ,  , a big deal", "It was, a big deal"},
                                         TidyCase{"  , Hello , world .", "Hello, world."},
                                         TidyCase{"a  b\tc\nd", "a b c d"}, TidyCase{"a\u00A0\u3000b", "a b"},
                                         TidyCase{"end , !", "end,!"}, TidyCase{"Note: ; fine", "Note: fine"},
                                         TidyCase{"std::vector", "std:vector"}, TidyCase{"... and then ", "and then"},
                                         TidyCase{"", ""}),
                         zidivar_test::case_name<TidyCase>);

}  // namespace
}  // namespace zidivar_lib::transforms
