/*
 * Checks that apply_dictionary replaces listed spellings with the preferred one and reports what
 * it did. Each row compares three results of one call: the new text, a tally per variant that
 * matched, and marks showing where the text changed. The marks refer to the tally by position, so
 * the two lists have to be read together.
 */
#include "transforms/dictionary.h"

#include <gtest/gtest.h>

#include "case_names.h"

namespace zidivar_lib::transforms {
namespace {

struct DictionaryCase {
  std::vector<DictionaryRule> rules;
  std::string_view text;
  std::string_view expected;
  // One entry per variant that matched, in order of its first hit in the text: the variant as
  // written in the rule, its replacement, and the number of hits.
  std::vector<Substitution> corrections;
  // Start, end (exclusive) and an index into corrections, not into rules. Offsets count bytes of
  // the new text: "私は" takes six bytes, so "Tokyo" is marked 6 to 11. After "john smith junior"
  // shrinks from 17 bytes to 14, the next mark starts at 23, not 26.
  std::vector<CorrectionMark> marks;
};

void PrintTo(const DictionaryCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class DictionaryRules : public testing::TestWithParam<DictionaryCase> {};

TEST_P(DictionaryRules, RewriteWholeWordsAndMarkWhatChanged) {
  const auto& c = GetParam();
  const auto result = apply_dictionary(c.text, c.rules);
  EXPECT_EQ(result.text, c.expected);
  EXPECT_EQ(result.corrections, c.corrections);
  EXPECT_EQ(result.marks, c.marks);
}

const DictionaryRule kubernetes{"kubernetis", "Kubernetes"};

// Variants are split at semicolons if there are some, otherwise at commas, so "hello, world; hi"
// holds two variants and the first keeps its comma. Hyphens and apostrophes continue a word, which
// protects "kubernetis-style" and the t in "don't". An empty replacement deletes the word, leaves
// both spaces around it and makes no mark, since no new text exists to point at. Case is ignored
// for "KUBERNETIS", but "ÉCOLE" does not match "école". Spaces inside a variant must match
// exactly, and variants without letters or digits never match.
INSTANTIATE_TEST_SUITE_P(
    Cases, DictionaryRules,
    testing::Values(
        DictionaryCase{{kubernetes},
                       "I deploy to Kubernetis and KUBERNETIS.",
                       "I deploy to Kubernetes and Kubernetes.",
                       {{"kubernetis", "Kubernetes", 2}},
                       {{12, 22, 0}, {27, 37, 0}}},
        DictionaryCase{{kubernetes},
                       "kubernetises kubernetis-style kubernetis's",
                       "kubernetises kubernetis-style kubernetis's",
                       {},
                       {}},
        // The right spelling listed as a variant counts every hit, marking none it did not change.
        DictionaryCase{{{"kubernetis, Kubernetes", "Kubernetes"}},
                       "Kubernetes and kubernetis",
                       "Kubernetes and Kubernetes",
                       {{"Kubernetes", "Kubernetes", 1}, {"kubernetis", "Kubernetes", 1}},
                       {{15, 25, 1}}},
        // The longer variant wins wherever it stands in the list.
        DictionaryCase{{{"john smith", "John Smith"}, {"john smith junior", "John Smith Jr."}},
                       "Ask john smith junior and john smith",
                       "Ask John Smith Jr. and John Smith",
                       {{"john smith junior", "John Smith Jr.", 1}, {"john smith", "John Smith", 1}},
                       {{4, 18, 0}, {23, 33, 1}}},
        DictionaryCase{{{"t", "T"}}, "don't t", "don't T", {{"t", "T", 1}}, {{6, 7, 0}}},
        // Scripts written without spaces match inside a run of letters.
        DictionaryCase{{{"東京", "Tokyo"}}, "私は東京に行く", "私はTokyoに行く", {{"東京", "Tokyo", 1}}, {{6, 11, 0}}},
        DictionaryCase{{{"basically", ""}}, "It is basically done", "It is  done", {{"basically", "", 1}}, {}},
        DictionaryCase{{{"wold", "world"}},
                       "wold wold wold",
                       "world world world",
                       {{"wold", "world", 3}},
                       {{0, 5, 0}, {6, 11, 0}, {12, 17, 0}}},
        DictionaryCase{{{"hello, world; hi", "Greetings"}},
                       "say hello, world now and hi",
                       "say Greetings now and Greetings",
                       {{"hello, world", "Greetings", 1}, {"hi", "Greetings", 1}},
                       {{4, 13, 0}, {22, 31, 1}}},
        // Replacements are not scanned again.
        DictionaryCase{{{"a", "b"}, {"b", "c"}}, "a b", "b c", {{"a", "b", 1}, {"b", "c", 1}}, {{0, 1, 0}, {2, 3, 1}}},
        DictionaryCase{{{"école", "École"}}, "ÉCOLE école", "ÉCOLE École", {{"école", "École", 1}}, {{7, 13, 0}}},
        // The variant is recorded as typed, not as the model wrote it.
        DictionaryCase{{{"Git Hub", "GitHub"}}, "use git hub", "use GitHub", {{"Git Hub", "GitHub", 1}}, {{4, 10, 0}}},
        DictionaryCase{{{"Git Hub", "GitHub"}}, "use git  hub", "use git  hub", {}, {}},
        DictionaryCase{{{"!!, ..", "x"}, {"", "y"}}, "x y !!", "x y !!", {}, {}}),
    zidivar_test::case_name<DictionaryCase>);

}  // namespace
}  // namespace zidivar_lib::transforms
