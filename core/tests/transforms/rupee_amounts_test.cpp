/*
 * Checks the pass that turns a dollar amount followed by a rupee word into the same amount with a
 * rupee sign. The table calls the rewrite directly and compares whole strings, so a row whose two
 * texts are equal pins an amount that must stay as it is. The last test goes through the whole
 * pipeline instead, where the order of the passes decides the result.
 */
#include "transforms/rupee_amounts.h"

#include <gtest/gtest.h>

#include "text_case.h"
#include "transforms/pipeline.h"

namespace zidivar_lib::transforms {
namespace {

using zidivar_test::TextCase;

class RupeeAmounts : public testing::TestWithParam<TextCase> {};

TEST_P(RupeeAmounts, GetTheRupeeSignInPlaceOfTheDollarAndTheWord) {
  EXPECT_EQ(rewrite_rupee_amounts(GetParam().text), GetParam().expected);
}

// The word goes together with the space before it. The full stop of "rs." stays where it closes a
// sentence, at the end of the text, before a line break or before a capital, and goes before a
// small letter or a comma: "$999 rs. for it" loses it, "$999 rs. The end" does not. A slash or
// hyphen that runs on into more text blocks the rewrite.
INSTANTIATE_TEST_SUITE_P(
    Cases, RupeeAmounts,
    testing::Values(TextCase{"$999 rupees", "\u20B9" "999"}, TextCase{"$1,00,000 rupees", "\u20B9" "1,00,000"},
                    TextCase{"$100,000 rupee", "\u20B9" "100,000"}, TextCase{"$2.50 rupees", "\u20B9" "2.50"},
                    TextCase{"$5 lakh rupees", "\u20B9" "5 lakh"}, TextCase{"$3 crore INR", "\u20B9" "3 crore"},
                    TextCase{"$2 hundred  thousand rupees", "\u20B9" "2 hundred  thousand"},
                    TextCase{"$999 Rs.", "\u20B9" "999."}, TextCase{"$999 rs. for it", "\u20B9" "999 for it"},
                    TextCase{"$999 rs. The end", "\u20B9" "999. The end"},
                    TextCase{"$999 rs.\nnext", "\u20B9" "999.\nnext"}, TextCase{"$999 rs.  ", "\u20B9" "999.  "},
                    TextCase{"$999 rs.,", "\u20B9" "999,"}, TextCase{"$999 rupees/month", "$999 rupees/month"},
                    TextCase{"$999 rupees/", "\u20B9" "999/"}, TextCase{"$999 rupees-5", "$999 rupees-5"},
                    TextCase{"$999 rupees.", "\u20B9" "999."}, TextCase{"$999 rupees\u00B2", "$999 rupees\u00B2"},
                    TextCase{"$999 rupeesh", "$999 rupeesh"}, TextCase{"$999", "$999"},
                    TextCase{"$999 dollars", "$999 dollars"}, TextCase{"$ 999 rupees", "$ 999 rupees"},
                    TextCase{"$999rupees", "$999rupees"}, TextCase{"$999\trupees", "$999\trupees"},
                    TextCase{"$5 lakh", "$5 lakh"}, TextCase{"$2.5", "$2.5"}, TextCase{"$2. rupees", "$2. rupees"},
                    TextCase{"\u20B9$999 rupees", "\u20B9" "999"}, TextCase{"$$999 rupees", "\u20B9" "999"},
                    TextCase{"999 rupees", "999 rupees"},
                    TextCase{"Pay $5 rupees and $10 rupees today", "Pay \u20B9" "5 and \u20B9" "10 today"},
                    // The sign the first rewrite consumed is not looked back over again.
                    TextCase{"$5 rupees$6 rupees", "\u20B9" "5\u20B9" "6"}),
    zidivar_test::case_name<TextCase>);

// The pass runs before the punctuation removal and the dictionary, so neither
// breaks the amount up; and only a text with a dollar sign is touched.
TEST(RupeePass, RunsBeforeThePunctuationIsRemoved) {
  const TransformConfig config;
  const TargetProfile strip{TargetProfile::strip_model_punctuation};
  // The rewrite keeps the stop before the capital, and the strip then takes both stops but leaves
  // the sign.
  EXPECT_EQ(apply_transforms("It costs $999 rs. For real.", config, strip, DeliveryKind::whole_dictation).text,
            "It costs \u20B9" "999 For real");
  EXPECT_EQ(apply_transforms("It costs 999 rupees.", config, {}, DeliveryKind::whole_dictation).text,
            "It costs 999 rupees.");
}

}  // namespace
}  // namespace zidivar_lib::transforms
