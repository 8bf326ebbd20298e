// The steps both transcription paths share: what a decoded text becomes, the
// priming echo, the language kept for a dictation, the word list, the
// statistics with the pill's one-time keycap change, and the History fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "handover/session_handover.h"
#include "history/ring.h"
#include "lib/app_handle.h"
#include "app/startup.h"
#include "machine/machine_fixture.h"
#include "platform/log_capture.h"
#include "recordings/state.h"
#include "session_open/capture.h"
#include "settings/persist_seam.h"
#include "settings/pill_link.h"
#include "settings/state.h"
#include "stats/stats.h"
#include "history/fixtures.h"
#include "support/temp_dir.h"
#include "verdict/verdict.h"
#include "worker/finishing.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace zidivar_lib::worker;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- postprocess_transcript ---------------------------------------------------

struct PostprocessCase {
  // Becomes the last part of the generated test's name through the lambda at the suite's
  // instantiation, so it must be unique in the table and free of spaces and punctuation.
  std::string name;
  std::string decoded;
  // The recogniser's reason for an empty decode. The two rows with nothing decoded set it; a row
  // with text leaves it at none.
  transcribe::NoTextReason verdict = transcribe::NoTextReason::none;
  // Passed as both speech_ms and heard_ms. The default of 1000 is far above the 95/96 ms edge, so
  // a row that leaves it out is not testing the speech floor.
  std::uint32_t heard_ms = 1000;
  // Turns on the caption-credit rule. "Amen." at 95 ms is a likely hallucination with it, while at
  // 40 ms without it the same text falls through to the speech floor.
  bool caption_check = false;
  // Candidate word lists, already in lower case and without punctuation, because the decoded text
  // is brought to that form before it is compared.
  std::vector<std::vector<std::string>> echo = {};
  // Edits a default config before the call. An empty function leaves the defaults, so a row states
  // just the rules it depends on.
  std::function<void(transforms::TransformConfig&)> rules = {};
  // Either a suppression or the text delivered.
  std::optional<Suppressed> suppressed = std::nullopt;
  // Compared when no suppression is expected; a row that sets suppressed can leave it empty.
  std::string text = {};
  // Left empty, the log goes unchecked; it does not claim that nothing was logged.
  std::string logged = {};
};

// GoogleTest prints the parameter with this. Without it the struct would be shown as a dump of its
// bytes.
std::ostream& operator<<(std::ostream& out, const PostprocessCase& c) { return out << c.name; }

// Designated initialisers must follow the order in which the fields are declared, so moving a
// field of PostprocessCase can stop these rows compiling. Several rows come in pairs around an
// edge: 95 ms of speech is refused and 96 ms passes. They also fix the order of the checks:
// "Amen." at 95 ms is under the floor as well, yet with the caption check on it is reported as a
// hallucination.
const std::vector<PostprocessCase> postprocess_cases = {
    {.name = "NothingDecodedAfterLongSpeechIsASilentModel",
     .decoded = "",
     .verdict = transcribe::NoTextReason::speech_without_text,
     .heard_ms = 2600,
     .suppressed = Suppressed{Suppression::no_text, 2600, true}},
    {.name = "NothingDecodedAfterLittleSpeechIsNoText",
     .decoded = "",
     .verdict = transcribe::NoTextReason::too_little_speech,
     .heard_ms = 700,
     .suppressed = Suppressed{Suppression::no_text, 700, false}},
    {.name = "TheWholePromptRepeatedIsAnEcho",
     .decoded = "Alpha, beta. Alpha beta!",
     .echo = {{"alpha", "beta"}},
     .suppressed = Suppressed{Suppression::priming_echo},
     .logged = "transcript suppressed: the priming prompt came back as the output"},
    {.name = "APromptWithMoreWordsIsNoEcho",
     .decoded = "alpha beta gamma",
     .echo = {{"alpha", "beta"}},
     .text = "alpha beta gamma"},
    {.name = "AnyCandidateOfTheListCanMatch",
     .decoded = "gamma",
     .echo = {{"alpha", "beta"}, {"gamma"}},
     .suppressed = Suppressed{Suppression::priming_echo}},
    {.name = "AKnownNonSpeechOutputIsSuppressedWhateverWasHeard",
     .decoded = "Thank you.",
     .heard_ms = 5000,
     .suppressed = Suppressed{Suppression::likely_hallucination}},
    {.name = "ASoundAnnotationAloneIsAHallucination",
     .decoded = "[BLANK_AUDIO]",
     .suppressed = Suppressed{Suppression::likely_hallucination}},
    {.name = "ACaptionCreditOnAMultilingualModelWithLittleSpeech",
     .decoded = "Amen.",
     .heard_ms = 95,
     .caption_check = true,
     .suppressed = Suppressed{Suppression::likely_hallucination}},
    {.name = "ACaptionCreditWithEnoughSpeechIsKept",
     .decoded = "Amen.",
     .heard_ms = 96,
     .caption_check = true,
     .text = "Amen."},
    {.name = "ACaptionCreditOnAnEnglishOnlyModelFallsToTheSpeechFloor",
     .decoded = "Amen.",
     .heard_ms = 40,
     .suppressed = Suppressed{Suppression::speech_floor},
     .logged = "transcript not typed: the speech detector heard 40 ms of speech"},
    {.name = "NinetyFiveMillisecondsIsUnderTheFloor",
     .decoded = "Hello there.",
     .heard_ms = 95,
     .suppressed = Suppressed{Suppression::speech_floor}},
    {.name = "NinetySixMillisecondsPassesTheFloor", .decoded = "Hello there.", .heard_ms = 96, .text = "Hello there."},
    {.name = "FillersAloneLeaveNothing",
     .decoded = "Um.",
     .rules = [](transforms::TransformConfig& c) { c.remove_fillers = true; },
     .suppressed = Suppressed{Suppression::empty_after_transforms},
     .logged = "transcript empty after transforms — skipping delivery"},
    {.name = "TheTransformsRunOnTheDecodedText",
     .decoded = "um send it to zed",
     .rules =
         [](transforms::TransformConfig& c) {
           // Both rules are needed for the expected text: dropping the filler turns "um send it to
           // zed" into "send it to zed", and the dictionary then gives "send it to Zoë".
           c.remove_fillers = true;
           c.dictionary.push_back({.from = "zed", .to = "Zoë"});
         },
     .text = "send it to Zoë"},
};

class Postprocess : public ::testing::TestWithParam<PostprocessCase> {};

// The result holds one of two types, and the branches below check which one before reading it,
// since std::get on the wrong alternative throws.
TEST_P(Postprocess, OutcomeForTheDecodedText) {
  const PostprocessCase& c = GetParam();
  // Stops here when no capture is installed, so that this shows as its own failure and not as a
  // missing log line further down.
  ASSERT_TRUE(LogCapture::active());
  // Captured lines outlive a single test. Without this, a message left by an earlier row could
  // satisfy the log check of this one.
  LogCapture::clear();
  transforms::TransformConfig config;
  if (c.rules) c.rules(config);
  // The config goes in by address, so it has to stay alive for the whole call. The break mode is a
  // whole dictation, with no following piece that could take over a trailing break.
  const PostprocessResult result = postprocess_transcript({.decoded = c.decoded,
                                                           .verdict = c.verdict,
                                                           .speech_ms = c.heard_ms,
                                                           .heard_ms = c.heard_ms,
                                                           .caption_check = c.caption_check,
                                                           .echo_candidates = c.echo,
                                                           .config = &config,
                                                           .flags = {},
                                                           .pause_breaks = {},
                                                           .break_mode = transforms::DeliveryKind::whole_dictation});
  if (c.suppressed) {
    // The streamed text is evaluated after a failed check, when the result does hold a Cleaned.
    // Reading it up front would throw on the rows that pass.
    ASSERT_TRUE(std::holds_alternative<Suppressed>(result)) << std::get<Cleaned>(result).text;
    // Compares the whole value, not just the reason. Suppressed{no_text, 2600, true} must match in
    // its milliseconds and its flag too, and a row that names just a reason expects the other
    // members at their defaults.
    EXPECT_EQ(std::get<Suppressed>(result), *c.suppressed) << suppression_name(std::get<Suppressed>(result).reason);
  } else {
    ASSERT_TRUE(std::holds_alternative<Cleaned>(result)) << suppression_name(std::get<Suppressed>(result).reason);
    EXPECT_EQ(std::get<Cleaned>(result).text, c.text);
  }
  if (!c.logged.empty()) EXPECT_TRUE(LogCapture::contains(c.logged)) << c.logged;
}

// Gives names such as Finishing/Postprocess.OutcomeForTheDecodedText/FillersAloneLeaveNothing,
// which can be used to filter for one row.
INSTANTIATE_TEST_SUITE_P(Finishing, Postprocess, ::testing::ValuesIn(postprocess_cases),
                         [](const auto& info) { return info.param.name; });

TEST(Postprocessing, OnlyASpokenBreakIsDeliveredAsAnEmptyText) {
  // A dictation piece hands a break said last on to the next one.
  transforms::TransformConfig config;
  config.spoken_punctuation = true;
  // The decoded words turn into a break and leave no text. In the table "Um." also leaves no text
  // and is suppressed; the difference here is that a break remains to be passed on.
  const PostprocessResult result = postprocess_transcript({.decoded = "New paragraph.",
                                                           .heard_ms = 800,
                                                           .config = &config,
                                                           .flags = {.breaks_undeliverable = false},
                                                           .break_mode = transforms::DeliveryKind::dictation_piece});
  // Checked before the text, because an empty string alone would not show whether the piece was
  // kept or suppressed.
  ASSERT_TRUE(std::holds_alternative<Cleaned>(result)) << suppression_name(std::get<Suppressed>(result).reason);
  EXPECT_EQ(std::get<Cleaned>(result).text, "");
  // The break travels beside the text, not inside it, so a caller that skips empty texts without
  // reading this member would lose the paragraph.
  EXPECT_EQ(std::get<Cleaned>(result).cleanup.trailing_break, transforms::LineBreak::paragraph);
}

TEST(Postprocessing, TheEchoRuleComparesWholeRepeatsOfOneCandidate) {
  const std::vector<std::vector<std::string>> candidates = {{"alpha", "beta"}};
  // Six words against a candidate of two make three whole repeats, with case ignored.
  EXPECT_TRUE(is_priming_echo("ALPHA beta alpha BETA alpha beta", candidates));
  EXPECT_FALSE(is_priming_echo("alpha beta alpha", candidates));  // not a whole repeat
  // The same words in another order are ordinary speech, so comparing the two as sets would be
  // wrong.
  EXPECT_FALSE(is_priming_echo("beta alpha", candidates));
  EXPECT_FALSE(is_priming_echo("...", candidates));  // no words at all
  // A candidate without words has nothing to repeat and must match no text, or an empty word list
  // would suppress real dictations.
  EXPECT_FALSE(is_priming_echo("alpha", std::vector<std::vector<std::string>>{{}}));
}

// --- The word list ----------------------------------------------------------

TEST(WordList, EntriesKeepTheFirstSpellingAndStopAtTheCap) {
  // Vocabulary comes first, then the dictionary's replacement side; the "x" and "y" sides do not
  // appear. Spaces around an entry are trimmed and empty entries dropped. Duplicates are found
  // without regard to case, also outside ASCII: "ÜNÏCODE" is the same entry as "Ünïcode", and the
  // spelling met first stays.
  transforms::TransformConfig config;
  config.vocabulary = {"  Foo ", "", "Ünïcode"};
  config.dictionary.push_back({.from = "foo", .to = "foo"});
  config.dictionary.push_back({.from = "x", .to = "ÜNÏCODE"});
  config.dictionary.push_back({.from = "y", .to = "Bar Baz"});
  EXPECT_THAT(word_list_entries(config), ElementsAre("Foo", "Ünïcode", "Bar Baz"));

  // 448 + 2 + 446 bytes is exactly the cap; one more byte drops the entry and all after it.
  config = {};
  config.vocabulary = {std::string(448, 'a'), std::string(446, 'b'), "c"};
  EXPECT_EQ(word_list_entries(config).size(), 2u);
  // 448 + 2 + 447 is 897 bytes, one over. "c" would still fit after the first entry (448 + 2 + 1 =
  // 451), yet it is dropped too: the list ends at the first entry that does not fit instead of
  // skipping it.
  config.vocabulary = {std::string(448, 'a'), std::string(447, 'b'), "c"};
  EXPECT_EQ(word_list_entries(config).size(), 1u);
  // With the oversized entry in front, the list is empty even though "short" would fit on its own.
  // The order of the entries therefore decides what the model is primed with.
  config.vocabulary = {std::string(897, 'a'), "short"};
  EXPECT_THAT(word_list_entries(config), IsEmpty());
}

TEST(WordList, TheInputJoinsTheEntriesAndSortsTheirWords) {
  // The text keeps the entries as spelled, while known_words holds single lower-case words.
  // "ACME-corp" splits at its hyphen into two, and the "smith" of the first and third entries
  // counts once.
  const transcribe::PrimingPrompt prompt = word_list_input({"Zoë Smith", "ACME-corp", "smith"});
  EXPECT_EQ(prompt.text, "Zoë Smith, ACME-corp, smith");
  EXPECT_THAT(prompt.known_words, ElementsAre("acme", "corp", "smith", "zoë"));
  // No echo candidate is set at this stage; recut_word_list adds one when the prompt has to be
  // shortened.
  EXPECT_THAT(prompt.echo_candidates, IsEmpty());
  EXPECT_FALSE(prompt.carried_prefix.has_value());
}

TEST(WordList, DedupeKeepsEachWordListOnceAndDropsFullyKnownOnes) {
  // Entries are compared as word lists, so "Alpha beta" and "alpha, BETA" are one. Those without
  // words, such as "...", vanish.
  EXPECT_THAT(dedupe_normalized_words({"Alpha beta", "alpha, BETA", "", "...", "gamma"}, {}),
              ElementsAre(ElementsAre("alpha", "beta"), ElementsAre("gamma")));
  // The second argument holds words already known. "alpha beta" and "beta" consist entirely of
  // known words and go; "delta" brings a new one and stays.
  EXPECT_THAT(dedupe_normalized_words({"alpha beta", "beta", "delta"}, {"alpha", "beta", "gamma"}),
              ElementsAre(ElementsAre("delta")));
  // One unknown word is enough to keep the whole entry, its known words included: "beta gamma"
  // comes back as both words, not as "gamma" alone.
  EXPECT_THAT(dedupe_normalized_words({"beta", "beta gamma"}, {"beta"}), ElementsAre(ElementsAre("beta", "gamma")));
}

TEST(WordList, ACutPromptTakesItsOwnTextAsTheEchoCandidate) {
  const transcribe::PrimingPrompt original = word_list_input({"Alpha", "Beta", "Gamma"});
  // The known words still come from the full list, so "gamma" stays known although the cut text
  // has lost it. The echo candidate comes from the cut text, because that is what the model was
  // given and could repeat.
  const transcribe::PrimingPrompt cut = recut_word_list(original, "Alpha, Beta");
  EXPECT_EQ(cut.text, "Alpha, Beta");
  EXPECT_EQ(cut.known_words, original.known_words);
  EXPECT_THAT(cut.echo_candidates, ElementsAre(ElementsAre("alpha", "beta")));
}

// --- Small text reads ---------------------------------------------------------

TEST(TextReads, LowercaseFirstLetter) {
  // Leading spaces, quotes, digits and signs are passed over until a letter is found, and letters
  // after it keep their case. "İ" lowers to an i followed by a combining dot, 3 bytes in place of
  // 2, so the result can be longer than the input and cannot be written back in place.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello World", "hello World"}, {"  \"Quote", "  \"quote"}, {"42 Apples", "42 apples"},
      {"Élan", "élan"},              {"×Times", "×times"},       {"ªbc", "ªbc"},
      {"Ωmega", "ωmega"},            {"İstanbul", "i̇stanbul"},   {"123 !", "123 !"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lowercase_first_letter(in), out) << in;
}

TEST(TextReads, CountWords) {
  // A piece between spaces counts when it holds a letter or a digit: "Hello , world 42 !" gives
  // Hello, world and 42. The no-break space separates words as a plain one does, and digits of
  // other scripts count as well.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"Hello , world 42 !", 3}, {"", 0}, {" \t\n", 0}, {"... — !", 0}, {"naïve café", 2}, {"a\u00A0b", 2},
      {"٣ apples", 2},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(count_words(text), words) << text;
}

TEST(TextReads, HeardFieldsOnlyWhenTheTypedTextDiffers) {
  history::HistoryEntry row;
  row.text = "Hello world";
  // The heard text is trimmed before the comparison, so spaces and the line end do not make it
  // differ. The removed fillers are then left out too, although they were passed in.
  const history::HistoryEntry same = set_heard_fields(row, "  Hello world \n", {{"um"}, {"scratch that"}});
  EXPECT_FALSE(same.heard_text.has_value());
  EXPECT_THAT(same.heard_fillers, IsEmpty());

  // A single comma is a difference. The heard text is stored trimmed, together with the fillers
  // and the backtracks.
  row.text = "Hello, world";
  const history::HistoryEntry differs = set_heard_fields(row, "  Hello world ", {{"um"}, {"scratch that"}});
  EXPECT_EQ(differs.heard_text, "Hello world");
  EXPECT_THAT(differs.heard_fillers, ElementsAre("um"));
  EXPECT_THAT(differs.heard_backtracks, ElementsAre("scratch that"));

  // A blank heard text differs from the row's text but has nothing to show, so it is not stored.
  EXPECT_FALSE(set_heard_fields(row, "   ", {{"um"}, {}}).heard_text.has_value());
}

TEST(TextReads, FixCountsSumTheCleanupsEntries) {
  transforms::TransformOutput out;
  out.fillers_removed = 2;
  out.backtracks_applied = 1;
  // The last number is how often a correction was applied. The total is 3 + 1 = 4 and not the two
  // entries; the snippet fired twice counts as 2 in the same way.
  out.corrections = {{"a", "b", 3}, {"c", "d", 1}};
  out.snippets_fired = {{"sig", 2}};
  const stats::FixCounts counts = fix_counts(out);
  EXPECT_EQ(counts.fillers_removed, 2u);
  EXPECT_EQ(counts.backtracks_applied, 1u);
  EXPECT_EQ(counts.corrections, 4u);
  EXPECT_EQ(counts.snippets, 2u);
}

// --- Steps on the running program ---------------------------------------------

class Finishing : public ::testing::Test {
 protected:
  // The data home is moved to the temporary folder before the start-up state is registered, so
  // that files read or written from then on belong to the test and not to the user.
  Finishing() : app(state) {
    use_data_home(home.path());
    register_startup_state(state, machine_test_feed());
    state.manage<AppHandle>(app);
    // Counts the saves in place of writing settings, and reports success so that the caller
    // carries on as after a real save.
    settings::set_settings_saver([this](StateRegistry&) {
      ++settings_saves;
      return settings::SaveOutcome::saved;
    });
    // Notes pill events in the app's list of effects, where the tests read them back through
    // app.effects().
    pill::set_pill_updater([this](platform::App&, const pill::PillEvent& e) { app.note("pill " + pill::describe(e)); });
    EXPECT_TRUE(LogCapture::active());
    LogCapture::clear();
  }
  // Both hooks are global and hold a pointer to this fixture. Left in place, they would be called
  // on a destroyed object by a later test.
  ~Finishing() override {
    settings::set_settings_saver(nullptr);
    pill::set_pill_updater(nullptr);
  }

  void set_language(const std::string& code) {
    state.state<settings::LanguageState>().with([&](settings::LanguageSettings& l) { l.language = code; });
  }
  void keep(std::uint64_t session, std::optional<std::string> code) {
    state.state<language::KeptLanguage>().set(language::Kept{session, std::move(code)});
  }
  // Sets the two things capture_flags depends on: the session number it looks a snapshot up by,
  // and the style the flags are read from.
  std::shared_ptr<CaptureSnapshot> snapshot(std::uint64_t session, session_open::TextStyle style) {
    auto s = std::make_shared<CaptureSnapshot>();
    s->target.session_id = session;
    s->style = style;
    return s;
  }

  // Members are destroyed in reverse order: the app goes before the state it was built on, and the
  // temporary folder goes last.
  TempDir home;
  StateRegistry state;
  MachineApp app;
  int settings_saves = 0;
};

// One row of the choice made for session 5. A kept language numbered 5 is therefore this
// dictation's own, 4 is an earlier one and 6 a later one.
struct LanguageCase {
  std::string name;
  bool multilingual;
  std::string setting;
  std::optional<language::Kept> kept;
  // Empty when the recogniser has to detect the language itself.
  std::optional<std::string> code;
  transcribe::LanguageSource source;
  // Compared with the choice's fallback: an earlier dictation's language is offered as a hint
  // beside detection and is not imposed as the code.
  std::optional<std::string> earlier;
};

TEST_F(Finishing, SessionLanguageChoosesFromTheModelTheSettingAndTheKeptLanguage) {
  using S = transcribe::LanguageSource;
  // The rows follow the order of precedence. An English-only model beats the setting, a chosen
  // language beats the kept one, and the kept one matters under "auto", which is matched without
  // regard to case.
  const std::vector<LanguageCase> cases = {
      {"an English-only model decodes in English", false, "auto", language::Kept{5, "de"}, "en", S::english_only,
       std::nullopt},
      {"the setting wins", true, "fr", language::Kept{5, "de"}, "fr", S::chosen, std::nullopt},
      {"an unknown stored code reads English", true, "xx-nope", std::nullopt, "en", S::chosen, std::nullopt},
      {"auto keeps this dictation's language", true, "auto", language::Kept{5, "de"}, "de", S::detected_earlier,
       std::nullopt},
      {"auto with an earlier dictation's language detects", true, "Auto", language::Kept{4, "de"}, std::nullopt,
       S::detecting, "de"},
      {"a later dictation's language is neither kept nor earlier", true, "auto", language::Kept{6, "de"},
       std::nullopt, S::detecting, std::nullopt},
      {"nothing kept detects", true, "auto", std::nullopt, std::nullopt, S::detecting, std::nullopt},
  };
  for (const auto& c : cases) {
    set_language(c.setting);
    // Set outright for each row, also to nothing, so that no language is carried over from the row
    // before.
    state.state<language::KeptLanguage>().set(c.kept);
    const LanguageChoice choice = session_language(app, [&] { return c.multilingual; }, 5);
    EXPECT_EQ(choice.code, c.code) << c.name;
    EXPECT_EQ(choice.source, c.source) << c.name;
    EXPECT_EQ(choice.fallback, c.earlier) << c.name;
  }
}

struct SettleCase {
  std::string name;
  std::optional<std::string> chosen;
  std::optional<std::string> detected;
  // In order: loudness as an rms value, milliseconds of speech, and the chunk's length, which is
  // 24000 in the short-chunk row and 48000 in the rest.
  SettleEvidence evidence;
  std::optional<std::string> kept;  // for session 7, starting from nothing
  std::string logged;
};

TEST_F(Finishing, SettleLanguageKeepsOnlyWhatEnoughLoudSpeechDetected) {
  // The short chunk is refused without a log line although its 1400 ms is also under 2000, so
  // length is checked before speech. The limits themselves pass: an rms of 100 settles, while 63.4
  // is refused and logged as 63. " DE " shows that a detected code is trimmed and lowered before
  // it is kept.
  const std::vector<SettleCase> cases = {
      {"a short first chunk never settles", std::nullopt, "de", {500, 1400, 24000}, std::nullopt, ""},
      {"too little speech", std::nullopt, "de", {500, 1900, 48000}, std::nullopt,
       "lang-detect: too little speech to settle the language (1900 ms < 2000 ms)"},
      {"too faint", std::nullopt, "de", {63.4, 2500, 48000}, std::nullopt,
       "lang-detect: speech too faint to settle the language (rms 63 < 100)"},
      {"loud enough", std::nullopt, " DE ", {100, 2500, 48000}, "de",
       "lang-detect: keeping de for the rest of this dictation"},
      {"a chosen language is never replaced", "fr", "de", {500, 2500, 48000}, std::nullopt, ""},
      {"auto is no language", std::nullopt, "auto", {500, 2500, 48000}, std::nullopt, ""},
      {"a code the recogniser does not know", std::nullopt, "xx", {500, 2500, 48000}, std::nullopt, ""},
      {"a name longer than any language", std::nullopt, std::string(1000, 'x'), {500, 2500, 48000}, std::nullopt, ""},
      {"nothing detected", std::nullopt, std::nullopt, {500, 2500, 48000}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The check below wants exactly one message, or none, so lines from the row before have to go.
    LogCapture::clear();
    auto& kept = state.state<language::KeptLanguage>();
    kept.set(std::nullopt);
    settle_language(kept, 7, c.chosen, c.detected, c.evidence);
    const auto now = kept.get();
    // Joins two kinds of nothing: no record at all, and a record without a language.
    EXPECT_EQ(now ? now->language : std::nullopt, c.kept) << c.name;
    if (c.logged.empty()) {
      EXPECT_THAT(LogCapture::taken(), IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(LogCapture::taken(), ElementsAre(c.logged)) << c.name;
    }
  }
}

TEST_F(Finishing, ALateDecodeOfAnEarlierDictationNeverReplacesALaterLanguage) {
  auto& kept = state.state<language::KeptLanguage>();
  const SettleEvidence loud{500, 2500, 48000};
  // Session 8 settles first and 7 answers late, which can happen when decodes overlap. The lower
  // number is ignored, the same session may change its mind (de to it), and a higher one takes
  // over.
  settle_language(kept, 8, std::nullopt, "de", loud);
  settle_language(kept, 7, std::nullopt, "fr", loud);
  EXPECT_EQ(kept.get(), (language::Kept{8, "de"}));
  settle_language(kept, 8, std::nullopt, "it", loud);
  EXPECT_EQ(kept.get(), (language::Kept{8, "it"}));
  settle_language(kept, 9, std::nullopt, "fr", loud);
  EXPECT_EQ(kept.get(), (language::Kept{9, "fr"}));
}

TEST_F(Finishing, CaptureFlagsComeFromTheSessionsSnapshotThenTheHandOver) {
  // Session 4 holds the current snapshot and session 3 the handed-over one, with opposite styles,
  // so a lookup in the wrong place gives visibly wrong flags.
  state.state<CaptureApp>().set(snapshot(4, {.terminal = true, .strip_punctuation = true, .typed = false}));
  state.state<handover::SessionHandover>().with(
      [&](handover::Handover& h) { h.previous = snapshot(3, {.terminal = false, .strip_punctuation = false, .typed = false}); });
  // The third flag is true for a terminal, for typed delivery, and for session 2, which has no
  // snapshot. With nothing known about the target, the cautious value is used.
  EXPECT_EQ(capture_flags(app, 4), (CaptureFlags{true, true, true}));
  EXPECT_EQ(capture_flags(app, 3), (CaptureFlags{false, false, false}));
  EXPECT_EQ(capture_flags(app, 2), (CaptureFlags{false, false, true}));

  state.state<CaptureApp>().set(snapshot(5, {.terminal = false, .strip_punctuation = false, .typed = true}));
  EXPECT_EQ(capture_flags(app, 5), (CaptureFlags{false, false, true}));
}

TEST_F(Finishing, TheEighthCountedDictationTurnsTheKeycapsOffOnce) {
  settings::apply_startup_pill(state, {.show_shortcut = true}, settings::SilencePolicy::stop_on_silence);
  // Seven sessions leave the count one short of the threshold, so the checks below can show that
  // nothing happens early.
  for (std::uint64_t session = 1; session <= 7; ++session) record_dictation_stats(app, session, 3, 1000, {});
  record_dictation_stats(app, 7, 3, 1000, {});  // a second chunk of the seventh: no new session
  EXPECT_EQ(stats::stats_snapshot(state.state<settings::StatsState>()).total_sessions, 7u);
  EXPECT_EQ(settings_saves, 0);

  // The eighth session hides the keycaps, saves the settings once and sets shortcut_auto_hidden.
  // That flag records that the change has been made.
  record_dictation_stats(app, 8, 3, 1000, {});
  EXPECT_THAT(app.effects(), ElementsAre("pill KeycapsSet(hidden)"));
  EXPECT_EQ(settings_saves, 1);
  EXPECT_TRUE(settings::pill_settings(state).shortcut_auto_hidden);
  EXPECT_FALSE(settings::pill_settings(state).show_shortcut);
  EXPECT_TRUE(LogCapture::contains(
      "pill: the shortcut keycaps have been shown through 8 delivered dictations and are now off by default — "
      "Settings turns them back on for good"));

  // The count is now past eight. The effect and save totals must stay at one, so reaching the
  // threshold alone may not trigger the change again.
  record_dictation_stats(app, 9, 3, 1000, {});
  EXPECT_EQ(app.effects().size(), 1u);
  EXPECT_EQ(settings_saves, 1);
}

TEST_F(Finishing, KeycapsTheUserHadHiddenOnlyGetTheFlag) {
  settings::apply_startup_pill(state, {.show_shortcut = false}, settings::SilencePolicy::stop_on_silence);
  // The keycaps are already off, so the pill gets no event. The save still happens, because the
  // flag has to be stored.
  for (std::uint64_t session = 1; session <= 8; ++session) record_dictation_stats(app, session, 1, 10, {});
  EXPECT_THAT(app.effects(), IsEmpty());
  EXPECT_EQ(settings_saves, 1);
  EXPECT_TRUE(settings::pill_settings(state).shortcut_auto_hidden);
}

TEST_F(Finishing, ATranscriptWithoutWordsChangesNoStatistic) {
  // The word count is 0 here. The three removed fillers are not added either, so a wordless text
  // leaves the figures exactly as they started.
  record_dictation_stats(app, 1, count_words("... !"), 1000, {.fillers_removed = 3});
  EXPECT_EQ(stats::stats_snapshot(state.state<settings::StatsState>()), stats::StatsData{});
}

TEST_F(Finishing, AnUnheardTranscriptIsFiledCleanedAndNeverAnnouncedAsTyped) {
  transforms::TransformConfig config;
  config.remove_fillers = true;
  const history::Provenance provenance{{}, DictationMode::flow};
  // The row goes through the same cleanup as a typed text and is marked unheard, with its audio
  // attached, so that the user can still find what was not typed.
  file_unheard_row(app, "um hello there", config, {}, provenance, 12, 3, Samples(1600, 5));
  file_unheard_row(app, "um", config, {}, provenance, 12, 4, Samples(1600, 5));  // nothing left: nothing filed

  const auto rows = history::history_snapshot(state.state<history::History>());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "hello there");
  EXPECT_TRUE(rows[0].unheard);
  EXPECT_EQ(rows[0].elapsed_ms, history::u128{12});
  // The session number restarts with the program; the run's tag in front keeps rows of different
  // runs apart.
  EXPECT_EQ(rows[0].session, history::run_tag() + "#3");
  EXPECT_EQ(rows[0].provenance, provenance);
  EXPECT_TRUE(rows[0].audio.has_value());
}

TEST_F(Finishing, TheTranscriptionEventMarksTheSessionTranscribed) {
  auto& dv = state.state<verdict::DeliveryVerdict>();
  // The verdict now belongs to session 6. The event for session 5 below still goes out but must
  // not mark this record.
  verdict::begin_session(dv, 6);
  emit_transcription(app, "Hello \"there\"", 250, 5);  // an older session: the verdict stays
  EXPECT_FALSE(dv.with([](const verdict::VerdictRecord& v) { return v.transcribed; }));
  emit_transcription(app, "Hello", 250, 6);
  EXPECT_TRUE(dv.with([](const verdict::VerdictRecord& v) { return v.transcribed; }));
  // Both events are sent, the older session's included, and quotes inside the text are escaped so
  // that the payload stays valid JSON.
  EXPECT_THAT(app.effects(),
              ElementsAre(R"(zidivar://transcription {"text":"Hello \"there\"","elapsed_ms":250,"session_id":5})",
                          R"(zidivar://transcription {"text":"Hello","elapsed_ms":250,"session_id":6})"));
}

}  // namespace
}  // namespace zidivar_test
