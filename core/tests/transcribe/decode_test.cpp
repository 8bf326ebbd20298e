// The decoding rules, against a speech library that answers from a script.
#include "transcribe/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcribe/log_tap.h"
#include "transcribe/scripted_whisper.h"
#include "transcribe/text.h"

namespace zidivar_lib::transcribe {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using zidivar_test::LogTap;
using zidivar_test::run_saying;
using zidivar_test::ScriptedRun;
using zidivar_test::ScriptedSegment;
using zidivar_test::ScriptedWhisper;
using zidivar_test::spelled_segment;

// Audio whose every sample has this magnitude (so its RMS is the amplitude).
std::vector<std::int16_t> audio(std::size_t samples, std::int16_t amplitude = 1000) {
  std::vector<std::int16_t> out(samples);
  // Alternating signs keep the mean at zero while the squares stay equal: four samples at 1000 are
  // -1000, 1000, -1000, 1000, and the root of their mean square is exactly 1000.
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>(i % 2 ? amplitude : -amplitude);
  return out;
}

// Numbered words, so words(1, 3) is "w1 w2 w3". They are all different, which makes a cut at any
// point easy to recognise.
std::string words(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (out.empty() ? "w" : " w") + std::to_string(i);
  return out;
}

// Puts a space after each repeat, so without a tail the text ends in a space; tests that compare
// it with decoded text have to trim it first.
std::string repeated(std::string_view phrase, int times, std::string_view tail = "") {
  std::string out;
  for (int i = 0; i < times; ++i) out += std::string(phrase) + " ";
  return out + std::string(tail);
}

// Holds everything a decode needs, set so that a plain call hears three seconds of speech in
// chosen English. A test changes the members it cares about, queues the library's answers in
// api.runs, calls decode or decode_guarded, and then reads api.seen for what the library was
// given.
class RecordingDecode : public testing::Test {
 protected:
  ScriptedWhisper api;
  DetectorFactory detector = zidivar_test::detector_hearing_speech();
  bool no_timestamps = false;
  std::vector<std::int16_t> samples = audio(48000);  // 3 s, all speech
  DecodeRequest request{.plan = {.code = "en", .fallback = std::nullopt, .source = LanguageSource::chosen}};

  std::expected<DecodeResult, std::string> decode(bool retry = false) {
    // Set at the call and not when the fixture is built, because many tests replace samples first.
    request.samples = samples;
    return transcribe(DecodeModel{api, detector, no_timestamps}, request, retry);
  }
  // Goes through the loop guard, which may decode twice and so use up two scripted runs.
  std::expected<DecodeResult, std::string> decode_guarded() {
    request.samples = samples;
    return retry_without_context(DecodeModel{api, detector, no_timestamps}, request);
  }
};

// ---- the loop detector ----

struct LoopCase {
  const char* name;
  std::string text;
  bool loops;
};

class RepeatedPhrase : public testing::TestWithParam<LoopCase> {};

// Four windows of six units make 24 units the shortest text that can count as a loop.
TEST_P(RepeatedPhrase, FindsFourNonOverlappingRepeatsOfASixUnitWindow) {
  EXPECT_EQ(detect_repeated_phrase(GetParam().text), GetParam().loops) << GetParam().text;
}

// The 23-unit cases sit one below the minimum. The accented case has twelve words given twice, so
// its six-word phrase reaches four repeats only when upper and lower case match. Text without
// spaces is counted by character: six characters four times make 24. One or two words repeated do
// not count, although a six-word window of them recurs often.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatedPhrase,
    testing::Values(
        LoopCase{"four_repeats_in_24_words", repeated("one two three four five six", 4), true},
        LoopCase{"23_words_never_loop", repeated("one two three four five six", 3, "one two three four five"), false},
        LoopCase{"one_word_over_and_over", repeated("again", 40), false},
        LoopCase{"two_words_over_and_over", repeated("yes no", 30), false},
        LoopCase{"three_repeats_and_other_words",
                 repeated("one two three four five six", 3, "a b c d e f"), false},
        // "a b c a b c" occurs six times overlapping, but only three times without overlap.
        LoopCase{"overlapping_occurrences_do_not_count", repeated("a b c", 7, "x y z"), false},
        LoopCase{"punctuation_separates_words", repeated("One, two. Three! four? five; six", 4), true},
        LoopCase{"letter_case_is_folded_beyond_ascii",
                 repeated("ÉTÉ ÉCOLE PAIN LAIT MIEL SEL été école pain lait miel sel", 2), true},
        LoopCase{"unspaced_script_repeats", repeated("你好世界我们", 4), true},
        LoopCase{"unspaced_script_under_24_characters", repeated("你好世界我们", 3, "你好世界我"), false},
        LoopCase{"ordinary_sentence", "the quick brown fox jumps over the lazy dog and then runs far away into "
                                      "the dark green forest where nobody can find it ever again",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the audio context of Live chunks ----

struct ContextCase {
  std::size_t samples;
  bool short_chunk;
  bool retry;
  int audio_ctx;
};

// The result is whisper's audio_ctx, where 0 stands for the full context.
class AudioContext : public testing::TestWithParam<ContextCase> {};

TEST_P(AudioContext, CoversTheChunkWithAMarginOnlyForShortLiveChunks) {
  const ContextCase& c = GetParam();
  EXPECT_EQ(audio_context_for(c.samples, c.short_chunk, c.retry), c.audio_ctx) << c.samples;
}

// The values fit one step per 320 samples, plus 256, rounded up to a multiple of 32. For 272000
// samples that is 850, then 1106, then 1120; for 10240 it is 32, then exactly 288. One sample more
// than 272000 (17 s at 16 kHz), a chunk not marked short, or a retry gives the full context.
INSTANTIATE_TEST_SUITE_P(Cases, AudioContext,
                         testing::Values(ContextCase{272000, true, false, 1120}, ContextCase{272001, true, false, 0},
                                         ContextCase{272000, false, false, 0}, ContextCase{272000, true, true, 0},
                                         ContextCase{16000, true, false, 320}, ContextCase{1, true, false, 288},
                                         ContextCase{320 * 32, true, false, 288}));

TEST(DecodeThreads, HalfTheProcessorsBetweenTwoAndEight) {
  // Zero is what the standard library reports when it cannot tell the processor count. It gets 4,
  // not the floor of 2.
  EXPECT_EQ(decode_threads(0), 4);
  EXPECT_EQ(decode_threads(1), 2);
  EXPECT_EQ(decode_threads(6), 3);
  EXPECT_EQ(decode_threads(16), 8);
  EXPECT_EQ(decode_threads(64), 8);
}

// ---- the voice-activity gate ----

TEST_F(RecordingDecode, AnEmptyBufferGivesAnEmptyResultWithoutALine) {
  // With no audio at all nothing is logged, unlike audio that was heard and found silent. Both
  // return before a whisper state is made.
  samples.clear();
  LogTap tap;
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "");
  EXPECT_EQ(result->no_text_reason, NoTextReason::too_little_speech);
  EXPECT_EQ(api.states_made, 0);
  EXPECT_EQ(tap.text(), "");
}

TEST_F(RecordingDecode, LessThanOneFrameIsNeverDecoded) {
  // A frame of the detector is 256 samples, so this is one short of a frame. At 16 samples per
  // millisecond, 255 samples round down to the 15 ms in the line.
  samples = audio(255);
  LogTap tap;
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_EQ(api.states_made, 0);
  EXPECT_TRUE(api.seen.empty());
  EXPECT_EQ(tap.count("transcribe: the speech detector heard no speech in 15 ms of audio — not decoded"), 1);
}

TEST_F(RecordingDecode, SilenceIsNotDecodedAndItsSpeechStartIsTheWholeFrameTime) {
  detector = zidivar_test::detector_hearing([](std::size_t) { return false; });
  samples = audio(16000);  // 62 whole frames and a partial one
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_TRUE(api.seen.empty());
  // With no speech found, the start is the end of the last whole frame: 62 frames of 16 ms are 992
  // ms, not the full 1000.
  EXPECT_EQ(result->speech_start_ms, 62u * 16);
  EXPECT_EQ(result->speech_ms, 0u);
  EXPECT_EQ(result->speech_rms, 0.0);
  EXPECT_TRUE(result->pauses.empty());
}

TEST_F(RecordingDecode, SpeechFramesGiveTheSpeechTimeLoudnessStartAndPauses) {
  // Frames 2-4 and 7-8 are speech; 0-1, 5-6 and 9 are not.
  detector = zidivar_test::detector_hearing([](std::size_t f) { return (f >= 2 && f <= 4) || f == 7 || f == 8; });
  // Ten whole frames of 16 ms, so frame numbers turn directly into times: speech starts at frame
  // 2, which is 32 ms.
  samples = audio(10 * 256, 1200);
  api.runs.push_back(run_saying(" hi"));
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->speech_start_ms, 32u);
  EXPECT_EQ(result->speech_ms, 5u * 16);
  EXPECT_DOUBLE_EQ(result->speech_rms, 1200.0);
  // Only silence between two stretches of speech is a pause. Frames 5 and 6 run from 80 to 112 ms;
  // the silence before frame 2 and after frame 8 is left out.
  ASSERT_EQ(result->pauses.size(), 1u);
  EXPECT_EQ(result->pauses[0].start_ms, 80u);
  EXPECT_EQ(result->pauses[0].end_ms, 112u);
  // All the audio is decoded, not only the speech.
  EXPECT_EQ(api.seen.at(0).samples, samples.size());
}

// ---- priming ----

TEST_F(RecordingDecode, UnderTwoSecondsOfSpeechDecodesUnprimed) {
  // These hold 93 whole frames, and 93 times 16 is the 1488 ms in the logged line, below the floor
  // for priming.
  samples = audio(24000);  // 1.5 s
  request.prompt.text = "Zidivar, Tovu";
  LogTap tap;
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_TRUE(api.seen.at(0).prompt.empty());
  // The result reports the priming that was really used, so a prompt that was dropped leaves an
  // empty text.
  EXPECT_EQ(result->priming.text, "");
  EXPECT_EQ(tap.count("transcribe: 1488 ms of speech is under the 2000 ms floor — decoding unprimed"), 1);
}

TEST_F(RecordingDecode, APromptThatFitsPrimesWithTheCallersRecordUnchanged) {
  // The outer spaces are trimmed for the tokens, but a prompt that needs no cut comes back in the
  // result exactly as the caller gave it.
  request.prompt = {"  Zidivar, Tovu ", {"tovu", "zidivar"}, {{"zidivar"}}, std::nullopt};
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_EQ(api.spelled(api.seen.at(0).prompt), "Zidivar, Tovu");
  EXPECT_EQ(result->priming.text, "  Zidivar, Tovu ");
  EXPECT_THAT(result->priming.known_words, ElementsAre("tovu", "zidivar"));
}

TEST_F(RecordingDecode, ALongPromptKeepsTheFirstTokensAndCutsTheRecordWithTheCallersRoutine) {
  // The scripted tokenizer makes one token of each of these words, so 300 words are 300 tokens and
  // the cut falls between words.
  request.prompt.text = words(1, 300);
  std::string recut_with;
  // The callback returns the full text unchanged and alters just the known words. The result still
  // has the cut text, so the decode sets the text itself and takes the rest from the caller.
  request.recut = [&](const PrimingPrompt& original, std::string_view cut) {
    recut_with = std::string(cut);
    PrimingPrompt p = original;
    p.known_words = {"recomputed"};
    return p;
  };
  LogTap tap;
  auto result = decode();
  ASSERT_TRUE(result);
  // 223 fits half of a 448-token context less one; the same rule gives the limit of 3 for a
  // context of 8 in the next test.
  EXPECT_EQ(api.seen.at(0).prompt.size(), 223u);
  EXPECT_EQ(api.spelled(api.seen.at(0).prompt), words(1, 223));
  EXPECT_EQ(result->priming.text, words(1, 223));
  EXPECT_EQ(recut_with, words(1, 223));
  EXPECT_THAT(result->priming.known_words, ElementsAre("recomputed"));
  EXPECT_EQ(tap.count("transcribe: priming prompt clamped 300 -> 223 tokens"), 1);
}

TEST_F(RecordingDecode, ACutInsideAWordMovesBackToTheWordsStart) {
  api.text_ctx = 8;           // limit 3 tokens
  api.max_token_bytes = 3;    // "alp" "ha" " be" "ta" ...
  request.prompt.text = "alpha beta gamma";
  auto result = decode();
  ASSERT_TRUE(result);
  // The three tokens kept are "alp", "ha" and " be", so the model is primed with half a word. The
  // record goes back to "alpha " so that it claims no word that was not given whole.
  EXPECT_EQ(api.spelled(api.seen.at(0).prompt), "alpha be");
  EXPECT_EQ(result->priming.text, "alpha ");
}

struct NoPrimingCase {
  const char* name;
  int text_ctx;
  const char* prompt;
  bool tokenizer_fails;
  const char* line;  // the line logged, or empty
};

// The cases differ in why priming is impossible, yet the decode has to go ahead and succeed in all
// of them.
class NoPriming : public RecordingDecode, public testing::WithParamInterface<NoPrimingCase> {};

TEST_P(NoPriming, DecodesUnprimed) {
  const NoPrimingCase& c = GetParam();
  api.text_ctx = c.text_ctx;
  api.tokenizer_fails = c.tokenizer_fails;
  request.prompt.text = c.prompt;
  LogTap tap;
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_TRUE(api.seen.at(0).prompt.empty());
  EXPECT_EQ(api.seen.at(0).params.prompt_n_tokens, 0);
  EXPECT_EQ(result->priming.text, "");
  // An empty line in the table means the log is not checked, not that it has to be empty.
  if (*c.line) EXPECT_EQ(tap.count(c.line), 1) << tap.text();
}

// Half the context less one is 0 for a context of 2 and would be -1 for a context of 1, so neither
// leaves room for a token.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoPriming,
    testing::Values(NoPrimingCase{"blank_prompt", 448, "   ", false, ""},
                    NoPrimingCase{"text_context_under_two", 1, "Zidivar", false, ""},
                    NoPrimingCase{"limit_of_zero", 2, "Zidivar", false, ""},
                    NoPrimingCase{"untokenizable", 448, "Zidivar", true,
                                  "transcribe: priming prompt not tokenizable (whisper_tokenize returned -1); "
                                  "decoding unprimed"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the language of a short chunk ----

struct LanguageCase {
  const char* name;
  std::size_t samples;
  // One frame is 16 ms: 75 frames are 1200 ms of speech, 60 are 960 ms and 187 are 2992 ms.
  std::size_t speech_frames;  // from the start; the rest is silence
  std::int16_t amplitude;
  std::optional<std::string> code;
  std::optional<std::string> fallback;
  float french;  // the detector's probability of French
  int mel_rc;
  int detect_rc;
  std::string language;  // handed to the decode
  // Counts the extra pass that detection needs, so 0 shows it was not even tried.
  int mel_calls;
  std::string line;
};

class ShortChunkLanguage : public RecordingDecode, public testing::WithParamInterface<LanguageCase> {};

// Detection runs on its own just when no language was chosen, a fallback exists and the chunk is
// short, faint or holds little speech. In the other cases the plan is handed on as it is, with
// "auto" for a language not chosen.
TEST_P(ShortChunkLanguage, IsDetectedOnTheChunkOnlyWhenAFallbackCanCatchAWeakGuess) {
  const LanguageCase& c = GetParam();
  samples = audio(c.samples, c.amplitude);
  detector = zidivar_test::detector_hearing([n = c.speech_frames](std::size_t f) { return f < n; });
  request.plan = {c.code, c.fallback, c.code ? LanguageSource::chosen : LanguageSource::detecting};
  // English stays far behind, so French is the best guess in all cases and the French probability
  // alone decides whether it is trusted: 0.85 is not, 0.95 is.
  api.language_probabilities = {{whisper_lang_id("en"), 0.05f}, {whisper_lang_id("fr"), c.french}};
  api.mel_rc = c.mel_rc;
  api.detect_rc = c.detect_rc;
  LogTap tap;
  ASSERT_TRUE(decode());
  EXPECT_EQ(api.seen.at(0).language, c.language);
  EXPECT_EQ(api.mel_calls, c.mel_calls);
  if (!c.line.empty()) EXPECT_EQ(tap.count(c.line), 1) << tap.text();
}

// The two failure cases break the two steps in turn. A failed detection costs nothing but the
// early answer: the decode still runs, with "auto", and does not use the fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortChunkLanguage,
    testing::Values(
        LanguageCase{"weak_guess_decodes_in_the_fallback", 24000, 75, 1000, std::nullopt, "de", 0.85f, 0, 0, "de", 1,
                     "transcribe: short chunk detected fr with probability 0.85 — decoding in de (a weak detection "
                     "on a short chunk was not trusted)"},
        LanguageCase{"confident_guess_decodes_in_it", 24000, 75, 1000, std::nullopt, "de", 0.95f, 0, 0, "fr", 1,
                     "transcribe: short chunk detected fr with probability 0.95 — decoding in fr (detected with "
                     "confidence on a short chunk)"},
        LanguageCase{"no_fallback_leaves_it_to_whisper", 24000, 75, 1000, std::nullopt, std::nullopt, 0.95f, 0, 0,
                     "auto", 0, "transcribe: language auto (detecting) (24000 samples, 1.50s)"},
        LanguageCase{"a_chosen_language_is_kept", 24000, 75, 1000, "en", "de", 0.95f, 0, 0, "en", 0, ""},
        LanguageCase{"long_loud_speech_is_not_short", 48000, 187, 1000, std::nullopt, "de", 0.95f, 0, 0, "auto", 0,
                     ""},
        LanguageCase{"faint_speech_counts_as_short", 48000, 187, 50, std::nullopt, "de", 0.95f, 0, 0, "fr", 1, ""},
        LanguageCase{"little_speech_in_a_long_chunk_counts_as_short", 48000, 60, 1000, std::nullopt, "de", 0.95f, 0,
                     0, "fr", 1, ""},
        LanguageCase{"a_failed_mel_leaves_it_to_whisper", 24000, 75, 1000, std::nullopt, "de", 0.95f, -3, 0, "auto",
                     1,
                     "transcribe: language detection on a short chunk failed (pcm_to_mel failed: "
                     "whisper_pcm_to_mel_with_state returned -3) — whisper detects in the decode"},
        LanguageCase{"a_failed_detection_leaves_it_to_whisper", 24000, 75, 1000, std::nullopt, "de", 0.95f, 0, -7,
                     "auto", 1,
                     "transcribe: language detection on a short chunk failed (lang_detect failed: "
                     "whisper_lang_auto_detect_with_state returned -7) — whisper detects in the decode"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both decodes get the same scripted run, which names German. The second was told English, so what
// the library reports as the language is ignored there, and the log line appears once for the two.
TEST_F(RecordingDecode, TheLanguageWhisperDetectsIsReportedOnlyWhenItWasAskedToDetect) {
  request.plan = {std::nullopt, std::nullopt, LanguageSource::detecting};
  ScriptedRun run = run_saying(" Hallo");
  run.lang_id = whisper_lang_id("de");
  api.runs.push_back(run);
  api.runs.push_back(run);
  LogTap tap;
  auto detected = decode();
  request.plan = {"en", std::nullopt, LanguageSource::chosen};
  auto given = decode();
  ASSERT_TRUE(detected && given);
  EXPECT_EQ(detected->detected_language, "de");
  EXPECT_EQ(given->detected_language, std::nullopt);
  EXPECT_EQ(tap.count("transcribe: auto-detected language de (id " + std::to_string(whisper_lang_id("de")) + ")"), 1);
}

// ---- the parameters ----

TEST_F(RecordingDecode, RunsGreedyWithoutRollingContextOnTheWholeBuffer) {
  // A short chunk of one second, which is why audio_ctx is 320 further down and not 0.
  request.short_chunk = true;
  samples = audio(16000);
  api.runs.push_back(run_saying(" hi"));
  ASSERT_TRUE(decode());
  const whisper_full_params& p = api.seen.at(0).params;
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.greedy.best_of, 1);
  // This is whisper's own default, so text may carry over between windows within one decode; the
  // loop guard's retry sets it to 0. no_context below is separate and keeps out text from earlier
  // calls.
  EXPECT_EQ(p.n_max_text_ctx, 16384);
  EXPECT_EQ(p.offset_ms, 0);
  EXPECT_EQ(p.duration_ms, 0);
  EXPECT_FALSE(p.translate);
  EXPECT_TRUE(p.no_context);
  EXPECT_FALSE(p.no_timestamps);
  EXPECT_FALSE(p.single_segment);
  EXPECT_FALSE(p.print_special || p.print_progress || p.print_realtime || p.print_timestamps);
  EXPECT_TRUE(p.token_timestamps);
  EXPECT_EQ(p.audio_ctx, 320);
  // Priming is handed over as tokens, so the string form has to stay null.
  EXPECT_EQ(p.initial_prompt, nullptr);
  // Setting this would make whisper stop after detection; the language "auto" is how a decode is
  // asked to detect and go on.
  EXPECT_FALSE(p.detect_language);
  EXPECT_TRUE(p.suppress_blank);
  EXPECT_FALSE(p.suppress_nst);
  EXPECT_EQ(p.temperature, 0.0f);
  EXPECT_FLOAT_EQ(p.temperature_inc, 0.2f);
  EXPECT_FLOAT_EQ(p.no_speech_thold, 0.6f);
  EXPECT_FALSE(p.vad);
  // The count depends on the machine that runs the test, so just the range is checked.
  EXPECT_GE(p.n_threads, 2);
  EXPECT_LE(p.n_threads, 8);
  EXPECT_EQ(api.seen.at(0).language, "en");
}

// Without timestamps there is nothing to place text in time, so both lists stay empty even though
// word timings were not turned off. The text itself is not affected.
TEST_F(RecordingDecode, AModelWithoutTimestampsGivesNoSegmentsAndNoWordTimings) {
  no_timestamps = true;
  api.runs.push_back(run_saying(" Hello world"));
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_TRUE(api.seen.at(0).params.no_timestamps);
  EXPECT_FALSE(api.seen.at(0).params.token_timestamps);
  EXPECT_EQ(result->text, "Hello world");
  EXPECT_TRUE(result->segments.empty());
  EXPECT_TRUE(result->word_timings.empty());
  EXPECT_EQ(result->no_text_reason, NoTextReason::none);
}

// ---- segments, tokens and offsets ----

TEST_F(RecordingDecode, OffsetsAreMovedIntoTheTrimmedTextAndTimesBecomeMilliseconds) {
  ScriptedSegment first = spelled_segment(" Hello", 5, 60);
  // Timestamp tokens have ids above the end-of-text token and are not part of the spoken text.
  // Counting this one would shift the offsets after it.
  first.tokens.insert(first.tokens.begin(), {ScriptedWhisper::eot + 10, "[_TT_0]", 0, 0});  // a timestamp token
  ScriptedSegment second = spelled_segment(" world. ", 60, 120);
  api.runs.push_back({0, {first, second}, 0});
  auto result = decode();
  ASSERT_TRUE(result);
  // The raw text is " Hello world. ", 14 characters. Trimming takes one from each end, so offsets
  // move back by one and may not pass 12.
  EXPECT_EQ(result->text, "Hello world.");
  ASSERT_EQ(result->segments.size(), 2u);
  EXPECT_EQ(result->segments[0].end, 5u);
  EXPECT_EQ(result->segments[1].end, 12u);  // past the end before the cut: clamped
  // Whisper counts time in steps of 10 ms, so 5 becomes 50 and 120 becomes 1200.
  EXPECT_EQ(result->segments[0].t0_ms, 50);
  EXPECT_EQ(result->segments[1].t1_ms, 1200);
  ASSERT_EQ(result->word_timings.size(), 2u);  // the trailing space maps to nothing and is skipped
  EXPECT_EQ(result->word_timings[0].start, 0u);
  EXPECT_EQ(result->word_timings[0].end, 5u);
  // The token " world." begins with its space, so the second word starts where the first one ends.
  EXPECT_EQ(result->word_timings[1].start, 5u);
  EXPECT_EQ(result->word_timings[1].end, 12u);
  EXPECT_EQ(result->word_timings[0].t0_ms, 50);
  EXPECT_THAT(result->no_speech_probabilities, ElementsAre(0.1f, 0.1f));
}

TEST_F(RecordingDecode, ASegmentOfOnlySpaceBeforeTheTextEndsAtZero) {
  api.runs.push_back({0, {spelled_segment("   "), spelled_segment("Hi")}, 0});
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "Hi");
  // The raw end of 3 lies within the space that was trimmed, so it becomes 0. The segment itself
  // stays in the list, which keeps the ones after it at their own index.
  EXPECT_EQ(result->segments.at(0).end, 0u);
  EXPECT_EQ(result->segments.at(1).end, 2u);
}

TEST_F(RecordingDecode, TokensThatDoNotSpellTheTextGiveNoWordTimings) {
  ScriptedSegment s = spelled_segment(" Hello");
  // The tokens stop two letters before the segment's text does. Offsets counted from them could
  // not be relied on, so all word timings are dropped while the segment is kept.
  s.tokens = {{1, " Hel", 0, 5}};
  api.runs.push_back({0, {s}, 0});
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->segments.size(), 1u);
  EXPECT_TRUE(result->word_timings.empty());
}

TEST_F(RecordingDecode, WordTimingsOffKeepsSegmentsButNoWordTimings) {
  // Whisper is then not asked for token times at all, which is checked in the parameters as well
  // as in the result.
  request.word_timings_off = true;
  api.runs.push_back(run_saying(" Hello"));
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_FALSE(api.seen.at(0).params.token_timestamps);
  EXPECT_EQ(result->segments.size(), 1u);
  EXPECT_TRUE(result->word_timings.empty());
}

TEST_F(RecordingDecode, ASegmentThatIsNotUtf8AddsNoText) {
  // The bytes 0xff and 0xfe never occur in UTF-8. The bad segment sits in the middle, to show that
  // the text on both sides of it still joins; the log counts segments from 0.
  api.runs.push_back({0, {spelled_segment(" Hi"), spelled_segment(" \xff\xfe"), spelled_segment(" there")}, 0});
  LogTap tap;
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "Hi there");
  EXPECT_EQ(tap.count("transcribe: segment 1 text decode failed: the text is not valid UTF-8"), 1);
}

struct ReasonCase {
  std::size_t speech_frames;
  bool segments;
  NoTextReason reason;
};

class NoTextReasons : public RecordingDecode, public testing::WithParamInterface<ReasonCase> {};

TEST_P(NoTextReasons, SayWhyThereIsNoText) {
  detector = zidivar_test::detector_hearing([n = GetParam().speech_frames](std::size_t f) { return f < n; });
  // When no run is queued the library answers without segments, which is how a decode without text
  // is produced.
  if (GetParam().segments) api.runs.push_back(run_saying(" Hi"));
  auto result = decode();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->no_text_reason, GetParam().reason);
}

// 124 frames are 1984 ms and 125 are exactly 2000 ms, so the two sit on either side of the limit.
// In the third case text was found, and then the small amount of speech does not matter.
INSTANTIATE_TEST_SUITE_P(Cases, NoTextReasons,
                         testing::Values(ReasonCase{124, false, NoTextReason::too_little_speech},
                                         ReasonCase{125, false, NoTextReason::speech_without_text},
                                         ReasonCase{10, true, NoTextReason::none}));

// ---- failures ----

TEST_F(RecordingDecode, AStateThatCannotBeMadeIsAFailure) {
  api.state_fails = true;
  auto result = decode();
  ASSERT_FALSE(result);
  // Just the start is compared, because the rest of the message is not what this test is about.
  EXPECT_THAT(result.error(), testing::StartsWith("create_state failed: "));
}

TEST_F(RecordingDecode, AFailedRunIsAFailureAndItsStateIsFreed) {
  // A scripted run is the return code, the segments and the language id, in that order.
  api.runs.push_back({-2, {}, 0});
  auto result = decode();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "whisper inference failed: whisper_full_with_state returned -2");
  // The state has to be freed on the way out of a failure too, or each failed decode would leak
  // one.
  EXPECT_EQ(api.states_freed, api.states_made);
}

// ---- the loop guard ----

const std::string looping = repeated("we will go to the market", 5);

TEST_F(RecordingDecode, TextWithoutALoopIsDecodedOnce) {
  api.runs.push_back(run_saying(" fine words"));
  auto result = decode_guarded();
  ASSERT_TRUE(result);
  // A second entry here would mean the guard had decoded text that needed no retry.
  EXPECT_EQ(api.seen.size(), 1u);
}

TEST_F(RecordingDecode, ALoopIsDecodedAgainWithoutContextPrimingOrShortContext) {
  request.short_chunk = true;
  // 2.5 s is chosen to meet two limits at once: above the 2000 ms of speech that priming needs,
  // and short enough for a reduced audio context. Otherwise the first decode would have nothing
  // for the retry to drop.
  samples = audio(40000);
  request.prompt.text = "Zidivar";
  api.runs.push_back(run_saying(looping));
  api.runs.push_back(run_saying(" we will go to the market"));
  LogTap tap;
  auto result = decode_guarded();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "we will go to the market");
  ASSERT_EQ(api.seen.size(), 2u);
  EXPECT_FALSE(api.seen[0].prompt.empty());
  EXPECT_GT(api.seen[0].params.audio_ctx, 0);
  EXPECT_TRUE(api.seen[1].prompt.empty());
  // With 0, whisper carries no text from one window to the next, which is the path by which a
  // repeated phrase feeds itself.
  EXPECT_EQ(api.seen[1].params.n_max_text_ctx, 0);
  EXPECT_EQ(api.seen[1].params.audio_ctx, 0);
  // The priming returned belongs to the decode that was kept. The retry had none, so the first
  // decode's prompt must not show up here.
  EXPECT_EQ(result->priming.text, "");
  EXPECT_EQ(tap.count("transcribe: repeated phrase loop detected; retrying once without rolling context"), 1);
}

struct RetryCase {
  const char* name;
  ScriptedRun retry;
  // True when the result has to be the first, looping decode because the retry gave nothing
  // usable.
  bool keeps_first;
  std::string line;
};

class LoopGuard : public RecordingDecode, public testing::WithParamInterface<RetryCase> {};

TEST_P(LoopGuard, KeepsTheBetterOfTheTwoDecodes) {
  api.runs.push_back(run_saying(looping));
  api.runs.push_back(GetParam().retry);
  LogTap tap;
  auto result = decode_guarded();
  ASSERT_TRUE(result);
  // The failed retry has no segments, so at(0) would throw for it. The conditional evaluates just
  // the side it picks, and for that case it picks the first decode.
  const std::string& kept = GetParam().keeps_first ? looping : GetParam().retry.segments.at(0).text;
  // The scripted texts have outer spaces, which a decode trims, so the expected text is trimmed
  // the same way.
  EXPECT_EQ(result->text, trim_space(kept).text);
  EXPECT_EQ(tap.count(GetParam().line), 1) << tap.text();
}

// A loop is still better than no text, so a failed or blank retry gives way to the first decode. A
// retry that loops again, here six words four times, is kept as it is and not decoded a third
// time.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoopGuard,
    testing::Values(RetryCase{"a_failed_retry_keeps_the_first", {-1, {}, 0}, true,
                              "transcribe: context-free retry failed; preserving the first decode: whisper inference "
                              "failed: whisper_full_with_state returned -1"},
                    RetryCase{"an_empty_retry_keeps_the_first", run_saying("   "), true,
                              "transcribe: context-free retry produced no text; preserving the first decode"},
                    RetryCase{"a_retry_that_still_loops_is_kept", run_saying(repeated("so we go to the park", 4)),
                              false, "transcribe: context-free retry still contains a repeated phrase loop"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zidivar_lib::transcribe
