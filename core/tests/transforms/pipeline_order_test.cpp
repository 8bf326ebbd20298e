#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zidivar_lib::transforms
