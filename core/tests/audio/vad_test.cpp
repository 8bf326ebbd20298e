// The voice-activity detector against the real runtime library and model file.
#include "audio/vad.h"

#include <gtest/gtest.h>

#include <fstream>

#include "audio/onnx_runtime.h"
#include "audio/speech_audio.h"
#include "support/temp_dir.h"

namespace zidivar_lib::audio {
namespace {

// Cuts the samples into back-to-back frames and gives them to the detector in order, since what it
// heard before can sway its next score. A part frame at the end is dropped: three and a half
// frames give three scores, and fewer samples than one frame give an empty list.
std::vector<float> scores(VoiceActivityDetector& detector, const std::vector<std::int16_t>& samples) {
  std::vector<float> out;
  for (std::size_t at = 0; at + vad_frame_samples <= samples.size(); at += vad_frame_samples)
    out.push_back(detector.speech_probability(std::span(samples).subspan(at, vad_frame_samples)));
  return out;
}

// Loads the real library and checks two things the hand-written declarations rest on: its version,
// and that calls through the table land on the right entries.
TEST(OnnxRuntimeDeclarations, TheLibraryGivesATableAtLeastAsNewAsTheCallsNeed) {
  auto api = ort::load_api(default_silero_files().runtime);
  ASSERT_TRUE(api) << api.error();
  int major = 0, minor = 0;
  // Both numbers must be read, so a text such as "1.20.1" gives 1 and 20 and the rest is ignored.
  ASSERT_EQ(std::sscanf((*api)->version.c_str(), "%d.%d", &major, &minor), 2) << (*api)->version;
  // Within major version 1 the minor number is the API version the library offers, so it must
  // reach the requested one. A higher major passes whatever its minor is.
  EXPECT_TRUE(major > 1 || minor >= static_cast<int>(ort::requested_api_version)) << (*api)->version;
  // A status made by a failed call carries the runtime's text: the error calls sit where declared.
  ort::OrtSessionOptions* options = nullptr;
  ASSERT_EQ((*api)->CreateSessionOptions(&options), nullptr);
  ort::OrtEnv* env = nullptr;
  ASSERT_EQ((*api)->CreateEnv(ort::logging_error, "test", &env), nullptr);
  const char junk[] = "not a model";
  ort::OrtSession* session = nullptr;
  // sizeof counts the closing zero byte too, so twelve bytes are handed over. None of them form a
  // model, which makes the failure certain.
  ort::OrtStatus* status = (*api)->CreateSessionFromArray(env, junk, sizeof junk, options, &session);
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(ort::take_error(**api, status).empty());
  (*api)->ReleaseSessionOptions(options);
  (*api)->ReleaseEnv(env);
}

TEST(SileroDetector, ScoresEveryFrameBetweenZeroAndOneHighInSpeechAndLowInSilence) {
  auto clip = zidivar_test::spoken_clip("The quick brown fox jumps over the lazy dog.", 1.0, 1.0);
  if (!clip) GTEST_SKIP() << "espeak-ng or sox is missing";
  auto detector = make_silero_detector();
  ASSERT_TRUE(detector) << detector.error();

  const std::vector<float> s = scores(**detector, clip->samples);
  // Every full frame has a score, so the index of a score is also the index of its frame in the
  // clip.
  ASSERT_EQ(s.size(), clip->samples.size() / vad_frame_samples);
  for (float p : s) {
    EXPECT_GE(p, 0.0f);
    EXPECT_LE(p, 1.0f);
  }
  // Whole-number division gives the frame that holds the sample, so a frame the speech enters
  // halfway already counts as spoken.
  const std::size_t first_spoken = clip->speech_start / vad_frame_samples;
  const std::size_t last_spoken = clip->speech_end / vad_frame_samples;
  std::size_t speech_in_lead = 0, speech_in_sentence = 0, speech_in_tail = 0;
  for (std::size_t f = 0; f < s.size(); ++f) {
    // The flag adds 0 or 1 to one of the three counts. The twenty frames after the last spoken one
    // go into none of them.
    const bool speech = s[f] >= speech_threshold;
    if (f < first_spoken) speech_in_lead += speech;
    else if (f <= last_spoken) speech_in_sentence += speech;
    else if (f > last_spoken + 20) speech_in_tail += speech;  // the network's own hangover past the last word
  }
  EXPECT_EQ(speech_in_lead, 0u);
  EXPECT_EQ(speech_in_tail, 0u);
  // With first and last spoken frames 31 and 111 the bound is 80 / 2 = 40, so at least 41 frames
  // must score as speech. Pauses between words may score low.
  EXPECT_GT(speech_in_sentence, (last_spoken - first_spoken) / 2) << "of " << last_spoken - first_spoken;
  // Speech is heard from its first frames, not a window late.
  std::size_t first_heard = 0;
  while (first_heard < s.size() && s[first_heard] < speech_threshold) ++first_heard;
  // If no frame reached the threshold, first_heard stands at s.size(), past the end of the scores.
  EXPECT_LE(first_heard, first_spoken + 6);
}

TEST(SileroDetector, TwoDetectorsOnOneNetworkKeepTheirOwnMemory) {
  auto clip = zidivar_test::spoken_clip("Hello there.", 0.5, 0.5);
  if (!clip) GTEST_SKIP() << "espeak-ng or sox is missing";
  auto a = make_silero_detector();
  auto b = make_silero_detector();
  ASSERT_TRUE(a && b);
  std::vector<std::int16_t> silence(clip->samples.size(), 0);
  // The scores of a fresh detector are the yardstick for the second run.
  const auto alone = scores(**a, clip->samples);
  auto c = make_silero_detector();
  ASSERT_TRUE(c);
  // `b` hears silence in between; `c` hears the clip exactly as `a` did.
  scores(**b, silence);
  // Equality is exact, float for float. Any state leaking from `a` or from the silence `b` heard
  // would shift some score.
  EXPECT_EQ(scores(**c, clip->samples), alone);
}

TEST(SileroDetector, AModelFileOtherThanThePublishedOneIsRefused) {
  zidivar_test::TempDir dir;
  const auto model = dir.path() / "silero_vad_v5.onnx";
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // detector opens the file.
  std::ofstream(model) << "something else";
  // The runtime path is the usual one, which leaves the model file as the cause of the refusal.
  auto refused = make_silero_detector({model, default_silero_files().runtime});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the voice-activity model file is not the expected one");
  auto missing = make_silero_detector({dir.path() / "absent.onnx", default_silero_files().runtime});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the voice-activity model is missing; run scripts/setup");
}

TEST(LevelDetector, ScoresByLoudnessWhenTheNetworkIsMissing) {
  auto d = make_level_detector();
  struct Case {
    std::int16_t amplitude;
    bool speech;
  };
  // The threshold must fall between amplitudes 300 and 700. The loudest case checks that the score
  // still stays at or below 1.
  for (Case c : {Case{0, false}, Case{300, false}, Case{700, true}, Case{20000, true}}) {
    std::vector<std::int16_t> frame(vad_frame_samples);
    // The sign flips at each sample, so every sample has the same size and both the peak and the
    // root mean square equal the amplitude.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::int16_t>(i % 2 ? c.amplitude : -c.amplitude);
    const float p = d->speech_probability(frame);
    EXPECT_EQ(p >= speech_threshold, c.speech) << c.amplitude;
    EXPECT_LE(p, 1.0f);
  }
}

}  // namespace
}  // namespace zidivar_lib::audio
