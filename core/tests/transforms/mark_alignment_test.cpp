/*
 * Checks how correction marks, which are spans in a text, follow that text when a later step
 * rewrites it. diff_align maps each old character to its new index or to none, and is tested on
 * fixed pairs and against a plain longest-common-subsequence table on random ones.
 * carry_marks_across works from the two whole texts, while move_marks_past_edits is given the
 * edits themselves. The last test runs dictionary marks through the pipeline.
 */
#include "transforms/mark_alignment.h"

#include <gtest/gtest.h>

#include <random>

#include "case_names.h"
#include "transforms/pipeline.h"

namespace zidivar_lib::transforms {
namespace {

// "0,1,-,3": the new index each old character was kept as, "-" for none.
std::string shown(const Alignment& alignment) {
  std::string out;
  for (const auto& index : alignment) {
    // Every entry writes at least one character, so an empty string reliably means that this is
    // the first one.
    if (!out.empty()) out += ',';
    out += index ? std::to_string(*index) : "-";
  }
  return out;
}

// Splits both texts into characters first, so the indexes count characters and not bytes: "née"
// has three entries although it takes four bytes. An empty result means that the search gave up.
std::optional<Alignment> align(std::string_view old_text, std::string_view new_text) {
  return diff_align(character_list(old_text).chars, character_list(new_text).chars);
}

// expected is written in the notation of shown(), with one entry for each character of the old
// text.
struct AlignCase {
  std::string_view text;  // the old text
  std::string_view changed;
  std::string_view expected;
};

void PrintTo(const AlignCase& c, std::ostream* os) {
  *os << zidivar_test::quoted(c.text) << " to " << zidivar_test::quoted(c.changed);
}

class DiffAlign : public testing::TestWithParam<AlignCase> {};

TEST_P(DiffAlign, KeepsTheCharactersTheShortestEditScriptKeeps) {
  const auto alignment = align(GetParam().text, GetParam().changed);
  // The alignment is dereferenced next, so a search that gave up has to end the test here.
  ASSERT_TRUE(alignment);
  EXPECT_EQ(shown(*alignment), GetParam().expected);
}

// In "kitten" to "kitchen" the first three letters keep 0, 1 and 2, the second "t" is lost, and
// the inserted "ch" takes 3 and 4, which leaves 5 and 6 for "en". Rows with ties, such as "listen"
// to "silent", fix which of several equally long solutions is chosen, so a different search order
// would fail here even if its script were as short.
INSTANTIATE_TEST_SUITE_P(Cases, DiffAlign,
                         testing::Values(AlignCase{"hello world", "hello, world", "0,1,2,3,4,6,7,8,9,10,11"},
                                         AlignCase{"abcxyz", "abXcyz", "0,1,3,-,4,5"},
                                         // Of two equally short scripts, the one the search meets first.
                                         AlignCase{"ab", "ba", "-,0"}, AlignCase{"kitten", "kitchen", "0,1,2,-,5,6"},
                                         AlignCase{"listen", "silent", "-,-,0,-,3,4"}, AlignCase{"aaa", "aa", "0,1,-"},
                                         AlignCase{"abc", "", "-,-,-"}, AlignCase{"", "abc", ""},
                                         AlignCase{"same", "same", "0,1,2,3"}, AlignCase{"née", "nee", "0,-,2"},
                                         // Two different stray bytes are not one character.
                                         AlignCase{"a\xC3z", "a\xC4z", "0,-,2"}),
                         zidivar_test::case_name<AlignCase>);

// A replaced character costs two edits, a deletion and an insertion. 501 against 500 letters makes
// 1001 and fails; 500 against 500 makes exactly 1000 and still succeeds, with no character kept.
TEST(DiffAlign, GivesUpBeyondAThousandEdits) {
  const std::string five_hundred(500, 'b');
  EXPECT_FALSE(align(std::string(501, 'a'), five_hundred));
  const auto alignment = align(std::string(500, 'a'), five_hundred);
  ASSERT_TRUE(alignment);
  EXPECT_EQ(alignment->size(), 500u);
  EXPECT_TRUE(std::all_of(alignment->begin(), alignment->end(), [](const auto& i) { return !i; }));
  // The common prefix and suffix cost nothing.
  EXPECT_TRUE(align("x" + std::string(500, 'a') + "y", "x" + five_hundred + "y"));
}

std::size_t longest_common_subsequence(std::string_view a, std::string_view b) {
  // t[i][j] is the length for the first i bytes of a and the first j bytes of b. The extra row and
  // column of zeros stand for an empty prefix and keep the i - 1 and j - 1 lookups in range.
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  return t[a.size()][b.size()];
}

// Any pair of texts within the cap: the kept characters are equal, in order
// in both texts, and as many as a longest common subsequence has.
TEST(DiffAlign, KeepsALongestCommonSubsequenceOfAnyTwoTexts) {
  // The seed is fixed and the generator's sequence is set by the standard, so each run sees the
  // same pairs and a failure can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 2000; ++round) {
    const auto make = [&] {
      // At most 23 letters a side means at most 46 edits, far below the cap, so align must
      // succeed. Three different letters make repeats and ties frequent.
      std::string s(random() % 24, ' ');
      for (char& ch : s) ch = static_cast<char>('a' + random() % 3);
      return s;
    };
    const std::string a = make();
    const std::string b = make();
    const auto alignment = align(a, b);
    ASSERT_TRUE(alignment) << a << " / " << b;
    std::size_t kept = 0;
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto j = (*alignment)[i];
      if (!j) continue;
      ASSERT_LT(*j, b.size());
      ASSERT_EQ(a[i], b[*j]) << a << " / " << b;
      // Strictly greater, so no new character is used twice and the order is kept.
      if (last) ASSERT_GT(*j, *last) << a << " / " << b;
      last = j;
      ++kept;
    }
    // Compares the number kept and not the positions, because a pair can have several longest
    // subsequences.
    ASSERT_EQ(kept, longest_common_subsequence(a, b)) << a << " / " << b;
  }
}

// Marks hold a start, an end and an index. The offsets are bytes, with the end exclusive: "café"
// spans 0 to 5.
struct CarryCase {
  std::string_view text;  // the old text
  std::string_view changed;
  std::vector<CorrectionMark> marks;
  std::vector<CorrectionMark> expected;
};

void PrintTo(const CarryCase& c, std::ostream* os) {
  *os << zidivar_test::quoted(c.text) << " to " << zidivar_test::quoted(c.changed);
}

class CarryMarks : public testing::TestWithParam<CarryCase> {};

TEST_P(CarryMarks, KeepAMarkOnlyWhereItsWholeSpanSurvived) {
  const auto& c = GetParam();
  EXPECT_EQ(carry_marks_across(c.text, c.changed, c.marks), c.expected);
}

// In the first row " period" (7 bytes) gives way to "." (1 byte), so the second mark moves from 18
// to 12. In the "café" row offset 4 lies inside the two-byte "é". The last row's mark runs past
// its four-byte text and still survives, since identical texts skip the checks that drop such a
// mark in the "ab" row.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarryMarks,
    testing::Values(
        CarryCase{"world period next world", "world. Next world", {{0, 5, 0}, {18, 23, 1}}, {{0, 5, 0}, {12, 17, 1}}},
        // A changed first letter, or a character written into the span, drops it.
        CarryCase{"world is here", "World is here", {{0, 5, 0}}, {}},
        CarryCase{"big world", "big wor-ld", {{0, 3, 0}, {4, 9, 1}}, {{0, 3, 0}}},
        CarryCase{"Hello comma world", "Hello, world", {{6, 11, 0}, {12, 17, 1}}, {{7, 12, 1}}},
        // Offsets that are not character starts, or an empty or reversed span.
        CarryCase{"café au lait", "café, au lait", {{4, 6, 0}, {0, 5, 1}, {7, 7, 2}, {7, 5, 3}}, {{0, 5, 1}}},
        CarryCase{"ab", "abc", {{0, 2, 0}, {1, 3, 1}}, {{0, 2, 0}}},
        // An unchanged text keeps its marks as they are.
        CarryCase{"same", "same", {{1, 9, 0}}, {{1, 9, 0}}}),
    zidivar_test::case_name<CarryCase>);

// 600 deletions and 600 insertions exceed the cap. Even the mark on the unchanged "x" is then
// lost, as no partial alignment is used.
TEST(CarryMarks, DropsEveryMarkWhenTheTextsCannotBeAligned) {
  const std::string before = "x " + std::string(600, 'a');
  const std::string after = "x " + std::string(600, 'b');
  EXPECT_TRUE(carry_marks_across(before, after, {{0, 1, 0}}).empty());
}

// An edit holds the start and end of the replaced range and the length of the new text. The first
// one shortens the text by 2, so {5, 8} becomes {3, 6}; the second adds 2, so {10, 11} ends up
// where it was. A mark that just meets the edge of an edit is kept, one that overlaps it is
// dropped.
TEST(MoveMarksPastEdits, DropsMarksAnEditTouchesAndShiftsTheRest) {
  const std::vector<TextEdit> edits = {{2, 5, 1}, {8, 10, 4}};
  EXPECT_EQ(move_marks_past_edits({{0, 2, 0}, {1, 3, 1}, {5, 8, 2}, {9, 12, 3}, {10, 11, 4}}, edits),
            (std::vector<CorrectionMark>{{0, 2, 0}, {3, 6, 2}, {10, 11, 4}}));
  EXPECT_EQ(move_marks_past_edits({{4, 6, 0}}, {}), (std::vector<CorrectionMark>{{4, 6, 0}}));
}

// Dictionary marks through the Format-as-I-speak block.
TEST(CarryMarks, FollowTheDictionaryWordsThroughSpokenPunctuationAndCasing) {
  TransformConfig config;
  config.spoken_punctuation = true;
  config.dictionary = {{"wold", "world"}, {"komma", "comma"}};
  const TargetProfile pasted{0};
  auto out = apply_transforms("wold period next wold", config, pasted, DeliveryKind::whole_dictation);
  EXPECT_EQ(out.text, "world. Next world");
  EXPECT_EQ(out.marks, (std::vector<CorrectionMark>{{0, 5, 0}, {12, 17, 0}}));

  // The command at the start is consumed and "world" gets a capital. Its first letter is no longer
  // the one the rule wrote, so the mark goes.
  out = apply_transforms("New paragraph wold is here", config, pasted, DeliveryKind::whole_dictation);
  EXPECT_EQ(out.text, "World is here");
  EXPECT_TRUE(out.marks.empty());

  // The rule wrote a command word, and the command became a mark.
  out = apply_transforms("Hello komma wold", config, pasted, DeliveryKind::whole_dictation);
  EXPECT_EQ(out.text, "Hello, world");
  // The index is not the rule's place in the dictionary: "wold" is the first rule, but its mark
  // holds 1 here and 0 in the first call.
  EXPECT_EQ(out.marks, (std::vector<CorrectionMark>{{7, 12, 1}}));
}

}  // namespace
}  // namespace zidivar_lib::transforms
