#include "transforms/pipeline.h"

#include <gtest/gtest.h>

#include "case_names.h"

namespace zidivar_lib::transforms {
namespace {

TransformOutput run(std::string_view text, const TransformConfig& config, TargetProfile profile = {}) {
  return apply_transforms(text, config, profile, DeliveryKind::whole_dictation);
}

TEST(TargetProfile, IsTypedDeliveryAloneWhenNothingIsKnown) {
  EXPECT_EQ(TargetProfile{}.bits, 1u << 16);
  EXPECT_TRUE(TargetProfile{}.has(TargetProfile::typed_delivery));
  EXPECT_FALSE(TargetProfile{}.has(TargetProfile::terminal));
  EXPECT_FALSE(TargetProfile{}.has(TargetProfile::strip_model_punctuation));
  EXPECT_EQ(TargetProfile::terminal, 1u);
  EXPECT_EQ(TargetProfile::strip_model_punctuation, 1u << 8);
}

TEST(ApplyTransforms, AnEmptyTranscriptGivesAnEmptyOutput) {
  TransformConfig config;
  config.remove_fillers = config.enable_backtrack = config.spoken_punctuation = true;
  config.dictionary = {{"a", "b"}};
  config.snippets = {{"sig", "SIGNATURE"}};
  const auto out = run("", config, TargetProfile{TargetProfile::strip_model_punctuation});
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(out.corrections.empty() && out.marks.empty() && out.snippets_fired.empty() && out.snippet_spans.empty() &&
              out.heard_fillers.empty() && out.heard_backtracks.empty());
  EXPECT_EQ(out.fillers_removed + out.backtracks_applied, 0u);
  EXPECT_EQ(out.leading_break, LineBreak::none);
  EXPECT_EQ(out.trailing_break, LineBreak::none);
}

TEST(ApplyTransforms, WithEverythingOffOnlyAnnotationsGoAndTheEndsAreTrimmed) {
  const TransformConfig off;
  EXPECT_EQ(run("  Hello ,  um  world \n", off).text, "Hello ,  um  world");
  EXPECT_EQ(run("[Music]  Hello ,  world", off).text, "Hello, world");
  // Format as I speak off: commands, list words and number words stay words.
  const auto out = run("one comma two bullet point twenty five new line", off);
  EXPECT_EQ(out.text, "one comma two bullet point twenty five new line");
  EXPECT_EQ(out.leading_break, LineBreak::none);
  EXPECT_EQ(out.trailing_break, LineBreak::none);
}

TEST(ApplyTransforms, APresentButEmptyFillerListSwitchesRemovalOff) {
  TransformConfig config;
  config.remove_fillers = true;
  config.filler_words = std::vector<std::string>{};
  const auto out = run("Um, yes ,  fine", config);
  EXPECT_EQ(out.text, "Um, yes ,  fine");  // not even tidied: the pass did not run
  EXPECT_EQ(out.fillers_removed, 0u);
}

TEST(ApplyTransforms, TheFinalTrimDropsMarksInTrimmedSpaceAndCutsSnippetSpans) {
  TransformConfig config;
  config.dictionary = {{"next line", "\n"}, {"kubernetis", "Kubernetes"}};
  auto out = run("kubernetis next line", config);
  EXPECT_EQ(out.text, "Kubernetes");
  EXPECT_EQ(out.corrections.size(), 2u);
  EXPECT_EQ(out.marks, (std::vector<CorrectionMark>{{0, 10, 0}}));
  out = run("next line kubernetis", config);
  EXPECT_EQ(out.text, "Kubernetes");
  EXPECT_EQ(out.marks, (std::vector<CorrectionMark>{{0, 10, 1}}));

  config.dictionary.clear();
  config.snippets = {{"sign off", "Best,\nAna\n\n"}, {"lead", "\n  Ana"}};
  out = run("Thanks, sign off", config);
  EXPECT_EQ(out.text, "Thanks, Best,\nAna");
  EXPECT_EQ(out.snippet_spans, (std::vector<SnippetSpan>{{8, 17, 0, "Best,\nAna"}}));

  out = run("lead here", config);
  EXPECT_EQ(out.text, "Ana here");
  EXPECT_EQ(out.snippet_spans, (std::vector<SnippetSpan>{{0, 3, 0, "Ana"}}));

  config.snippets = {{"blank", " \n "}};
  out = run("blank", config);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(out.snippets_fired, (std::vector<SnippetFired>{{"blank"}}));
  EXPECT_TRUE(out.snippet_spans.empty());
}

struct DictationCase {
  std::string_view text;
  std::string_view expected;
  std::vector<Substitution> corrections = {};
  std::vector<CorrectionMark> marks = {};
  std::vector<SnippetFired> fired = {};
  std::vector<SnippetSpan> spans = {};
  std::vector<std::string> heard_fillers = {};
};

void PrintTo(const DictationCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

TransformConfig everyday_config() {
  TransformConfig config;
  config.remove_fillers = true;
  config.dictionary = {
      {"kubernetis", "Kubernetes"}, {"post gres", "Postgres"}, {"in cert signature", "insert signature"}};
  config.snippets = {{"insert signature", "Best,\nAna"},
                     {"my sign off", "Um, regards from the kubernetis team"},
                     {"sig", "Best,\nAna"}};
  return config;
}

class Dictations : public testing::TestWithParam<DictationCase> {};

// Realistic dictations whose result depends on the order of the passes.
TEST_P(Dictations, ComeOutAsThePassOrderMakesThem) {
  const auto& c = GetParam();
  const auto out = run(c.text, everyday_config());
  EXPECT_EQ(out.text, c.expected);
  EXPECT_EQ(out.corrections, c.corrections);
  EXPECT_EQ(out.marks, c.marks);
  EXPECT_EQ(out.snippets_fired, c.fired);
  EXPECT_EQ(out.snippet_spans, c.spans);
  EXPECT_EQ(out.heard_fillers, c.heard_fillers);
}

INSTANTIATE_TEST_SUITE_P(Cases, Dictations,
                         testing::Values(
                             // Annotations go first, so the filler pass sees "Um" as the first word,
                             // and the dictionary marks land where the filler pass left the words.
                             DictationCase{"[Music] Um, so the kubernetis pods are, like, restarting. (laughs)",
                                           "So the Kubernetes pods are restarting.",
                                           {{"kubernetis", "Kubernetes", 1}},
                                           {{7, 17, 0}},
                                           {},
                                           {},
                                           {"um", "like"}},
                             // Fillers go before the dictionary, which then sees the words together.
                             DictationCase{"move to post, um, gres today",
                                           "move to Postgres today",
                                           {{"post gres", "Postgres", 1}},
                                           {{8, 16, 0}},
                                           {},
                                           {},
                                           {"um"}},
                             // The dictionary mends a misheard trigger before the snippets look for it;
                             // its mark on the trigger goes with the expansion.
                             DictationCase{"Thanks. In cert signature.",
                                           "Thanks. Best,\nAna",
                                           {{"in cert signature", "insert signature", 1}},
                                           {},
                                           {{"insert signature"}},
                                           {{8, 17, 0, "Best,\nAna"}}},
                             // A filler inside a trigger is gone before the snippets look.
                             DictationCase{"Thanks. Insert, um, signature.",
                                           "Thanks. Best,\nAna",
                                           {},
                                           {},
                                           {{"insert signature"}},
                                           {{8, 17, 0, "Best,\nAna"}},
                                           {"um"}},
                             // Expansions come last and are inserted as stored: no filler or rule touches them.
                             DictationCase{"Thanks, my sign off",
                                           "Thanks, Um, regards from the kubernetis team",
                                           {},
                                           {},
                                           {{"my sign off"}},
                                           {{8, 44, 0, "Um, regards from the kubernetis team"}}},
                             // A dictionary mark after an expansion moves with it.
                             DictationCase{"sig then kubernetis",
                                           "Best,\nAna then Kubernetes",
                                           {{"kubernetis", "Kubernetes", 1}},
                                           {{15, 25, 0}},
                                           {{"sig"}},
                                           {{0, 9, 0, "Best,\nAna"}}}),
                         zidivar_test::case_name<DictationCase>);

TEST(FixSummary, CountsSnippetsAndTidyingAndLeavesTheMarksToTheRow) {
  TransformOutput out;
  out.corrections = {{"a", "b", 2}};
  out.marks = {{0, 1, 0}};
  out.snippets_fired = {{"sig", 2}, {"addr", 1}};
  out.snippet_spans = {{2, 3, 0, "x"}};
  out.fillers_removed = 3;
  out.backtracks_applied = 1;
  const auto summary = fix_summary(out);
  EXPECT_EQ(summary.corrections, out.corrections);
  EXPECT_EQ(summary.snippets, 3u);
  EXPECT_EQ(summary.snippets_fired, out.snippets_fired);
  EXPECT_EQ(summary.tidied, 4u);
  EXPECT_TRUE(summary.marks.empty());
  EXPECT_TRUE(summary.snippet_marks.empty());
}

}  // namespace
}  // namespace zidivar_lib::transforms
