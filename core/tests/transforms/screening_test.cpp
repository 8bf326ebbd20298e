/*
 * Checks the filters that decide whether a transcript holds speech at all. One removes bracketed
 * sound notes, two judge a whole text against known outputs, the second also weighing how much was
 * heard and whether the check is permitted, and the last splits text into lower-case words for
 * comparison. The functions are called separately with plain values, and the tests share no state.
 */
#include "transforms/screening.h"

#include <gtest/gtest.h>

#include "case_names.h"

namespace zidivar_lib::transforms {
namespace {

struct StripCase {
  std::string_view text;
  std::string_view expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StripCase; without it a failure shows the raw bytes of the struct.
void PrintTo(const StripCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class SoundAnnotations : public testing::TestWithParam<StripCase> {};

TEST_P(SoundAnnotations, AreRemovedAndTheSpacingTidied) {
  EXPECT_EQ(strip_sound_annotations(GetParam().text), GetParam().expected);
}

// Square brackets go whatever they hold, as "[x]" shows, while round ones need a sound inside, so
// "(see note)" stays. In "( ( (laughs) x" the span runs from the first "(" to the first ")" and
// leaves "x". Tidying also takes the stop stranded by "[Music]." and the space before a comma.
INSTANTIATE_TEST_SUITE_P(Cases, SoundAnnotations,
                         testing::Values(StripCase{"[Music] Hello there.", "Hello there."},
                                         StripCase{"Hello [BLANK_AUDIO]", "Hello"}, StripCase{"{beep}", ""},
                                         StripCase{"(laughs) okay", "okay"}, StripCase{"(Laughing!)", ""},
                                         StripCase{"( background noise )", ""}, StripCase{"(CLEARS THROAT) so", "so"},
                                         // Nothing removed: returned exactly, untidied.
                                         StripCase{"(see note)  fine", "(see note)  fine"},
                                         StripCase{"Hello (world", "Hello (world"}, StripCase{"a ] b", "a ] b"},
                                         // Brackets do not nest; the first closer of the kind ends the span.
                                         StripCase{"[a [b] c]", "c]"}, StripCase{"(music [x])", "(music )"},
                                         StripCase{"( ( (laughs) x", "x"},
                                         StripCase{"(a) (b) (music) end", "(a) (b) end"},
                                         StripCase{"[Music]. Hello , world", "Hello, world"},
                                         StripCase{"[x] caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"}),
                         zidivar_test::case_name<StripCase>);

struct ScreenCase {
  std::string_view text;
  bool expected;
};

TEST(NonSpeechTranscript, IsAKnownOutputOrNothingOnceTrimmed) {
  const std::string long_text(61, 'a');
  const ScreenCase cases[] = {
      {"", true},
      {"...", true},
      {"  Thank you.  ", true},
      {"OK!", true},
      {"Thanks for watching!", true},
      {"YOU", true},
      {"Subtitles by the Amara.org community", true},
      {"Thank you very much", false},
      {"Hello", false},
      {long_text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_non_speech_transcript(c.text), c.expected);
  }
}

struct CreditCase {
  std::string_view text;
  std::uint32_t heard_ms;
  bool permitted;
  bool expected;
};

TEST(CaptionCredit, CountsOnlyWithPermissionAndNearSilence) {
  // Up to 95 ms count as near silence and 96 do not. "ok" and the empty text are false here even
  // at 0 ms, though the check above accepts "OK!" and the empty text as non-speech.
  const CreditCase cases[] = {
      {"Amen.", 40, true, true},
      {"Amen.", 95, true, true},
      {"Amen.", 96, true, false},
      {"Amen.", 40, false, false},
      {"ご視聴ありがとうございました。", 0, true, true},
      {"ПРОДОЛЖЕНИЕ СЛЕДУЕТ...", 0, true, true},
      {"MUSIQUE\u2026", 10, true, true},
      {"¡Gracias!", 0, true, false},  // the inverted mark is not trimmed
      {"Gracias！", 0, true, true},
      {"ok", 0, true, false},
      {"", 0, true, false},
  };
  for (const auto& c : cases) {
    // "Amen." comes back with other values, so the trace needs all three to tell the rows apart.
    SCOPED_TRACE(testing::Message() << c.text << " " << c.heard_ms << "ms " << c.permitted);
    EXPECT_EQ(is_caption_credit(c.text, c.heard_ms, c.permitted), c.expected);
  }
}

TEST(ComparisonWords, SplitsAtEveryCharacterThatIsNotALetterOrDigit) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(comparison_words("Hello, World! 42nd"), (Words{"hello", "world", "42nd"}));
  EXPECT_EQ(comparison_words("don't"), (Words{"don", "t"}));
  // Text is split by character, not by byte: the dash takes three bytes in UTF-8, and the accented
  // letter stays inside its word.
  EXPECT_EQ(comparison_words("ΟΔΟΣ—café"), (Words{"οδος", "café"}));
  EXPECT_EQ(comparison_words(" ... "), Words{});
}

}  // namespace
}  // namespace zidivar_lib::transforms
