/*
 * Runs whole transcripts through apply_transforms and compares the text together with its records
 * of what was done: corrections, marks, snippet spans, counts and the line breaks at either end.
 * Two tables cover everyday dictations and formatted ones, and a run over random word mixes checks
 * that marks stay true to the text. A mark is a byte range of the final text plus an index into
 * the corrections of the same output, so a pass that changes the text has to move or drop the
 * marks. The last test covers fix_summary, which condenses such an output.
 */
#include "transforms/pipeline.h"

#include <gtest/gtest.h>

#include <random>

#include "case_names.h"

namespace zidivar_lib::transforms {
namespace {

// With no profile given, the text is treated as typed delivery, the default of TargetProfile.
TransformOutput run(std::string_view text, const TransformConfig& config, TargetProfile profile = {}) {
  return apply_transforms(text, config, profile, DeliveryKind::whole_dictation);
}

TEST(TargetProfile, IsTypedDeliveryAloneWhenNothingIsKnown) {
  // Compares with literal bits, so renumbering a flag fails here even if the code that uses its
  // name still agrees with itself.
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
  // Each feature is switched on, so the empty result comes from the empty text and not from passes
  // that were off.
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
  // No pass changes this text, so the double spaces and the space before the comma survive, and
  // only the spaces and line feed at the ends go.
  EXPECT_EQ(run("  Hello ,  um  world \n", off).text, "Hello ,  um  world");
  // Taking out the annotation also tidies the spacing of the rest, so " ,  " becomes ", " here but
  // not in the call above.
  EXPECT_EQ(run("[Music]  Hello ,  world", off).text, "Hello, world");
  // Format as I speak off: commands, list words and number words stay words.
  const auto out = run("one comma two bullet point twenty five new line", off);
  EXPECT_EQ(out.text, "one comma two bullet point twenty five new line");
  // With the commands off, the "new line" at the end is plain text and must not be reported as a
  // trailing break.
  EXPECT_EQ(out.leading_break, LineBreak::none);
  EXPECT_EQ(out.trailing_break, LineBreak::none);
}

TEST(ApplyTransforms, APresentButEmptyFillerListSwitchesRemovalOff) {
  TransformConfig config;
  config.remove_fillers = true;
  // A list that is set but empty differs from one left unset: everyday_config below sets none and
  // still has "um" and "like" removed.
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
  // Both corrections stay on record although the line feed that one of them wrote is trimmed away.
  // Only its mark goes.
  EXPECT_EQ(out.corrections.size(), 2u);
  EXPECT_EQ(out.marks, (std::vector<CorrectionMark>{{0, 10, 0}}));
  out = run("next line kubernetis", config);
  EXPECT_EQ(out.text, "Kubernetes");
  // The pair number counts corrections in this output, not rules in the dictionary. The
  // "kubernetis" rule stands second in both runs, but its pair is 0 when its word comes first in
  // the text and 1 when "next line" does. The mark also moves back to byte 0 with the leading
  // space trimmed.
  EXPECT_EQ(out.marks, (std::vector<CorrectionMark>{{0, 10, 1}}));

  config.dictionary.clear();
  config.snippets = {{"sign off", "Best,\nAna\n\n"}, {"lead", "\n  Ana"}};
  out = run("Thanks, sign off", config);
  EXPECT_EQ(out.text, "Thanks, Best,\nAna");
  // "Thanks, " takes 8 bytes and the stored expansion 11. The trim removes its last two line
  // feeds, which leaves 9 bytes and an end at 17, and the text kept in the span is cut to match.
  EXPECT_EQ(out.snippet_spans, (std::vector<SnippetSpan>{{8, 17, 0, "Best,\nAna"}}));

  out = run("lead here", config);
  EXPECT_EQ(out.text, "Ana here");
  // A trim at the front shortens the span from its start: "\n  Ana" loses three bytes, and the
  // span covers 0 to 3.
  EXPECT_EQ(out.snippet_spans, (std::vector<SnippetSpan>{{0, 3, 0, "Ana"}}));

  config.snippets = {{"blank", " \n "}};
  out = run("blank", config);
  EXPECT_EQ(out.text, "");
  // The snippet still counts as fired when the trim leaves nothing of it, but a span with no text
  // is dropped.
  EXPECT_EQ(out.snippets_fired, (std::vector<SnippetFired>{{"blank"}}));
  EXPECT_TRUE(out.snippet_spans.empty());
}

// Lists that a case leaves out are still compared, as empty ones, so an unexpected correction,
// mark or snippet fails the case.
struct DictationCase {
  std::string_view text;
  std::string_view expected;
  std::vector<Substitution> corrections = {};
  std::vector<CorrectionMark> marks = {};
  std::vector<SnippetFired> fired = {};
  std::vector<SnippetSpan> spans = {};
  std::vector<std::string> heard_fillers = {};
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside the type.
// A failure then shows the quoted input.
void PrintTo(const DictationCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

TransformConfig everyday_config() {
  TransformConfig config;
  config.remove_fillers = true;
  // The last rule writes the trigger of a snippet below, so it only has an effect if the
  // dictionary runs before the snippets.
  config.dictionary = {
      {"kubernetis", "Kubernetes"}, {"post gres", "Postgres"}, {"in cert signature", "insert signature"}};
  // The second expansion contains a filler and a word the dictionary would mend, so any pass that
  // ran after the snippets would show in it. The trigger "sig" also opens the word "signature",
  // where it must not fire.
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

// Offsets are bytes of the final text. In the last case "sig then " puts the corrected word at 9,
// and the expansion is 6 bytes longer than its trigger, so the mark ends up at 15 to 25. A full
// stop after a trigger goes with it, and fillers are reported in lower case.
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

// The cases are filled by position, so one that needs a break or a kind must also spell out the
// members before it. Adding a member in the middle would shift the values in the table.
struct FormattedCase {
  std::string_view text;
  std::string_view expected;
  std::vector<CorrectionMark> marks = {};
  std::uint64_t backtracks = 0;
  DeliveryKind kind = DeliveryKind::whole_dictation;
  LineBreak leading = LineBreak::none;
  LineBreak trailing = LineBreak::none;
};

void PrintTo(const FormattedCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class FormattedDictations : public testing::TestWithParam<FormattedCase> {};

// Voice corrections, fillers, the dictionary and Format as I speak together,
// pasted: corrections are settled before any spoken comma becomes a mark.
TEST_P(FormattedDictations, ComeOutPunctuatedCorrectedAndWithNumbers) {
  const auto& c = GetParam();
  TransformConfig config;
  config.spoken_punctuation = config.enable_backtrack = config.remove_fillers = true;
  config.dictionary = {{"kubernetis", "Kubernetes"}, {"post gres", "Postgres"}};
  // Zero clears the typed_delivery bit that run() would leave on, which is what makes this a
  // pasted dictation.
  const auto out = apply_transforms(c.text, config, TargetProfile{0}, c.kind);
  EXPECT_EQ(out.text, c.expected);
  EXPECT_EQ(out.marks, c.marks);
  EXPECT_EQ(out.backtracks_applied, c.backtracks);
  EXPECT_EQ(out.leading_break, c.leading);
  EXPECT_EQ(out.trailing_break, c.trailing);
}

// Not each number word becomes digits: "gate thirty" gives 30 and "four percent" gives 4%, but
// "six apples", "four times" and the time "ten thirty" stay words. A correction may replace just
// part of a phrase, so "five apples, scratch that, six" keeps its noun. A "new line" at either end
// is reported as a leading or trailing break and leaves no line feed in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormattedDictations,
    testing::Values(
        FormattedCase{"Um, meet me at gate twenty five, no wait, gate thirty period then we eat",
                      "Meet me at gate 30. Then we eat",
                      {},
                      1},
        FormattedCase{"We need five apples, scratch that, six. Send the kubernetis report by ten thirty period",
                      "We need six apples. Send the Kubernetes report by ten thirty.",
                      {{29, 39, 0}},
                      1},
        FormattedCase{"Uh, the post gres migration takes forty five minutes comma maybe fifty period new line thanks",
                      "The Postgres migration takes 45 minutes, maybe 50.\nThanks",
                      {{4, 12, 0}}},
        FormattedCase{
            "The rate went up by three percent, no wait, four percent period", "The rate went up by 4%.", {}, 1},
        FormattedCase{"Send twenty five, scratch that, thirty five invites comma please period",
                      "Send 35 invites, please.",
                      {},
                      1},
        FormattedCase{"new line um, the kubernetis pods restarted four times period",
                      "The Kubernetes pods restarted four times.",
                      {{4, 14, 0}},
                      0,
                      DeliveryKind::whole_dictation,
                      LineBreak::line},
        FormattedCase{"Thanks comma see you at five thirty new line",
                      "Thanks, see you at five thirty",
                      {},
                      0,
                      DeliveryKind::dictation_piece,
                      LineBreak::none,
                      LineBreak::line}),
    zidivar_test::case_name<FormattedCase>);

// Dictations made of the words every pass reacts to, in any order: whatever
// the passes do, each mark still holds exactly the replacement it names.
TEST(ApplyTransforms, MarksAlwaysHoldTheirReplacement) {
  // The mix brings passes into conflict: "komma" is mended to "comma", itself a command that may
  // turn into a mark. "caf\xC3" ends in half a character, so the passes also meet text that is not
  // valid UTF-8.
  const std::vector<std::string_view> words = {
      "kubernetis",   "Kubernetis", "komma", "comma", "period", "new line", "new paragraph", "newline",  "kama",
      "scratch that", "no wait",    "um",    "like",  "twenty", "five",     "hundred",       "thousand", "first",
      "percent",      "sig",        "the",   "Hello", ",",      ".",        "...",           "?",        "\n",
      "caf\xC3",      "été",        "3D",    "-",     "to",     "and",      "wold"};
  TransformConfig config;
  config.spoken_punctuation = config.enable_backtrack = config.remove_fillers = true;
  config.dictionary = {{"kubernetis", "Kubernetes"}, {"komma", "comma"}, {"wold", "world"}};
  config.snippets = {{"sig", "SIGNATURE"}};
  // The seed is fixed and the standard defines this generator's sequence, so a failing round comes
  // back on each run. Taking remainders keeps that true, while the library's distributions may
  // differ between implementations.
  std::mt19937 random(7);
  std::size_t checked = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Draws 0 to 13 words, so empty texts occur too. About one word in four gets no space after it
    // and runs into the next.
    for (auto n = random() % 14; n > 0; --n) {
      text += words[random() % words.size()];
      if (random() % 4 != 0) text += ' ';
    }
    const auto kind = static_cast<DeliveryKind>(random() % 3);
    // Alternates at random between pasted and typed delivery. Neither value has the bit that
    // strips the model's punctuation.
    const auto out = apply_transforms(text, config, TargetProfile{random() % 2 == 0 ? 0u : 1u << 16}, kind);
    std::uint64_t last_start = 0;
    for (const auto& mark : out.marks) {
      // These three checks end the test on failure, since the comparison below indexes the
      // corrections and cuts the text with the same numbers. They also require the marks to be
      // sorted by start.
      ASSERT_LT(mark.pair, out.corrections.size()) << zidivar_test::quoted(text);
      ASSERT_LE(mark.end, out.text.size()) << zidivar_test::quoted(text);
      ASSERT_GE(mark.start, last_start) << zidivar_test::quoted(text);
      // The match is exact, case included. If a later pass capitalises a corrected "world", the
      // text no longer equals the replacement, so the mark must have been dropped.
      EXPECT_EQ(out.text.substr(mark.start, mark.end - mark.start), out.corrections[mark.pair].to)
          << zidivar_test::quoted(text);
      last_start = mark.start;
      ++checked;
    }
  }
  // Without this floor, a pipeline that dropped all its marks would pass, as the loop above would
  // have nothing to compare.
  EXPECT_GT(checked, 1000u);  // the dictations did carry marks through the passes
}

TEST(FixSummary, CountsSnippetsAndTidyingAndLeavesTheMarksToTheRow) {
  TransformOutput out;
  out.corrections = {{"a", "b", 2}};
  // This mark and the span below are filled in so that the empty lists at the end show they were
  // left out, not that there were none.
  out.marks = {{0, 1, 0}};
  out.snippets_fired = {{"sig", 2}, {"addr", 1}};
  out.snippet_spans = {{2, 3, 0, "x"}};
  out.fillers_removed = 3;
  out.backtracks_applied = 1;
  const auto summary = fix_summary(out);
  EXPECT_EQ(summary.corrections, out.corrections);
  // Sums the uses, 2 of "sig" and 1 of "addr", and not the number of different snippets.
  EXPECT_EQ(summary.snippets, 3u);
  EXPECT_EQ(summary.snippets_fired, out.snippets_fired);
  // Adds the 3 fillers to the 1 backtrack. The 2 uses of the correction are not part of it.
  EXPECT_EQ(summary.tidied, 4u);
  EXPECT_TRUE(summary.marks.empty());
  EXPECT_TRUE(summary.snippet_marks.empty());
}

}  // namespace
}  // namespace zidivar_lib::transforms
