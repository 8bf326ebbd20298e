#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transforms/pause_paragraphs.h"
#include "transforms/pipeline.h"

namespace zidivar_lib::transforms {
namespace {

// One transcript through the passes in their order: the filler goes before
// the list capitalises its item, the rupee amount is written, the dictionary
// turns the misheard words into the list command the list pass then reads,
// and the snippet expands last, so the "next item" in its text stays words.
TEST(PipelineOrder, EachPassSeesWhatTheOnesBeforeItMade) {
  TransformConfig config;
  config.remove_fillers = true;
  config.spoken_punctuation = true;
  config.dictionary = {{"dot point", "bullet point"}};
  config.snippets = {{"sig", "next item from Ann"}};
  const auto out = apply_transforms("  Todo: dot point um, pay $5 rupees next item sig  ", config, {},
                                    DeliveryKind::whole_dictation);
  EXPECT_EQ(out.text, "Todo:\n- Pay \u20B9" "5\n- next item from Ann");
  EXPECT_EQ(out.fillers_removed, 1u);
  ASSERT_EQ(out.corrections.size(), 1u);
  ASSERT_EQ(out.snippets_fired.size(), 1u);
}

// The model's punctuation goes before the list pass reads the text: without
// the full stop the list start stands mid-sentence and needs two more items.
TEST(PipelineOrder, PunctuationLeftOutBeforeTheListsAreRead) {
  TransformConfig config;
  config.spoken_punctuation = true;
  const TargetProfile strip{TargetProfile::strip_model_punctuation};
  EXPECT_EQ(apply_transforms("Okay. Numbered list call mom, next item buy milk.", config, {},
                             DeliveryKind::whole_dictation)
                .text,
            "Okay.\n1. Call mom\n2. Buy milk.");
  EXPECT_EQ(apply_transforms("Okay. Numbered list call mom, next item buy milk.", config, strip,
                             DeliveryKind::whole_dictation)
                .text,
            "Okay Numbered list call mom next item buy milk");
}

// The decoder's timeline of `raw`: a token for each word (with its leading
// space), 300 ms apart, and a silence of 1.7 s after the token that ends at
// byte `pause_after`.
struct Timeline {
  std::vector<TimedToken> tokens;
  std::vector<SpeechPause> pauses;
};

Timeline timeline_with_pause(std::string_view raw, std::size_t pause_after) {
  Timeline out;
  std::int64_t clock = 0;
  for (std::size_t start = 0; start < raw.size();) {
    const std::size_t end = std::min(raw.find(' ', start + 1), raw.size());
    out.tokens.push_back({start, end, clock, clock + 280});
    clock += 300;
    if (end == pause_after) {
      out.pauses.push_back({static_cast<std::uint32_t>(clock), static_cast<std::uint32_t>(clock + 1600)});
      clock += 1700;
    }
    start = end;
  }
  return out;
}

// One pasted dictation, Format as I speak on, the model's punctuation left
// out, through every pass and then the pause paragraphs, as the dictation
// session runs them. What each order of neighbours decides here:
//  - annotations, then backtrack: "(coughs)" inside "scratch that" is gone
//    before the trigger is looked for; the other way the trigger stays as words.
//  - backtrack, then fillers: the "uh" among the words taken back is not
//    counted as a filler removed; the other way 2 are, with "uh" heard.
//  - fillers, then rupees: without the "um" between them "$5" and "rupees" make
//    an amount; the other way it stays "$5 rupees".
//  - rupees, then the model's punctuation: the rupee pass still sees the
//    model's comma in "$8, rupees", which is no amount; the other way ₹8.
//  - the model's punctuation, then the dictionary: "Post, gres" loses its comma
//    before the rule "post gres" is tried; the other way it stays two words.
//  - dictionary, then spoken punctuation: the rule mends "komma" into the
//    command "comma"; the other way the word "comma" is written.
//  - spoken punctuation, then lists: the spoken "period" puts the list start
//    at a sentence end, where one "next item" is enough; the other way the
//    start stands after a word, needs two, and the words stay.
//  - lists and first-word casing commute: list items capitalise themselves the
//    way the casing does, and a marker at the start leaves it nothing to do.
//  - casing, then carrying the marks: the capital that the "New line" said
//    first gives "postgres" changes the marked word, so its mark goes; carried
//    first, the mark would be kept.
//  - carrying the marks, then spoken numbers: "forty two" shrinks to "42"
//    under marks already carried, so the "Kubernetes" mark moves with it;
//    numbers first would move marks still placed in the text before the block,
//    and the mark would be lost.
//  - numbers, then snippets: the expansion keeps "forty two"; the other way 42.
//  - snippets, then the final trim: the line feed that ends the expansion is
//    trimmed and its span cut; the other way the text ends in a line feed.
//  - the final trim and the pause paragraphs commute (a pause break needs text
//    after it); the pause pass comes after the passes that tidy the spacing,
//    which would fold its blank line back into a space.
TEST(PipelineOrder, ADictationThroughEveryPassAndThePauseParagraphs) {
  const std::string_view raw =
      "New line. Post, gres backups run nightly on the uh old server scratch (coughs) that on the new "
      "server period. The move cost $5 um rupees a pod, down from $8, rupees komma for forty two kubernetis pods "
      "period. Numbered list check the logs. Next item, restart the pods. New line. Insert signature.";
  TransformConfig config;
  config.enable_backtrack = config.remove_fillers = config.spoken_punctuation = true;
  config.dictionary = {{"post gres", "postgres"}, {"komma", "comma"}, {"kubernetis", "Kubernetes"}};
  config.snippets = {{"insert signature", "Best,\nAna, extension forty two\n"}};
  const TargetProfile pasted_without_punctuation{TargetProfile::strip_model_punctuation};

  const std::size_t paused_sentence_end = raw.find("period.") + 6;
  const auto timeline = timeline_with_pause(raw, paused_sentence_end + 1);
  const auto breaks = find_pause_breaks(raw, timeline.tokens, timeline.pauses);
  ASSERT_EQ(breaks, std::vector<std::size_t>{paused_sentence_end});

  const auto out = apply_transforms(raw, config, pasted_without_punctuation, DeliveryKind::whole_dictation);
  EXPECT_EQ(out.text,
            "Postgres backups run nightly on the new server. The move cost \u20B9" "5 a pod down from $8 rupees, for "
            "42 Kubernetes pods.\n1. Check the logs\n2. Restart the pods\nBest,\nAna, extension forty two");
  EXPECT_EQ(out.heard_backtracks, std::vector<std::string>{"scratch that"});
  EXPECT_EQ(out.backtracks_applied, 1u);
  EXPECT_EQ(out.heard_fillers, std::vector<std::string>{"um"});
  EXPECT_EQ(out.fillers_removed, 1u);
  EXPECT_EQ(out.corrections, (std::vector<Substitution>{
                                 {"post gres", "postgres", 1}, {"komma", "comma", 1}, {"kubernetis", "Kubernetes", 1}}));
  EXPECT_EQ(out.marks, (std::vector<CorrectionMark>{{101, 111, 2}}));
  EXPECT_EQ(out.snippets_fired, (std::vector<SnippetFired>{{"insert signature", 1}}));
  EXPECT_EQ(out.snippet_spans, (std::vector<SnippetSpan>{{156, 186, 0, "Best,\nAna, extension forty two"}}));
  EXPECT_EQ(out.leading_break, LineBreak::line);
  EXPECT_EQ(out.trailing_break, LineBreak::none);

  const auto placed = apply_pause_paragraphs(raw, out, breaks, config.spoken_punctuation, pasted_without_punctuation);
  EXPECT_EQ(placed.text,
            "Postgres backups run nightly on the new server.\n\nThe move cost \u20B9" "5 a pod down from $8 rupees, for "
            "42 Kubernetes pods.\n1. Check the logs\n2. Restart the pods\nBest,\nAna, extension forty two");
  EXPECT_EQ(placed.marks, (std::vector<CorrectionMark>{{102, 112, 2}}));
  EXPECT_EQ(placed.snippet_spans, (std::vector<SnippetSpan>{{157, 187, 0, "Best,\nAna, extension forty two"}}));
}

}  // namespace
}  // namespace zidivar_lib::transforms
