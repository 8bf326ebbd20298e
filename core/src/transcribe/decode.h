#pragma once
// One buffer of 16 kHz mono audio to text: gated on voice activity, primed
// with the user's words when there is enough speech, decoded in a settled
// language on a fresh decoding state, and decoded once more without context
// when the text shows a decode loop.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transcribe/whisper_api.h"

namespace zidivar_lib::transcribe {

// Why the plan decodes in its language; the labels appear in logs.
enum class LanguageSource : std::uint8_t {
  english_only = 0,
  chosen = 1,
  detected_earlier = 2,
  detecting = 3,
  confident_short_chunk = 4,
  untrusted_short_chunk = 5,
};

std::string_view source_label(LanguageSource source);

struct LanguagePlan {
  std::optional<std::string> code;      // none: detect
  std::optional<std::string> fallback;  // for a short chunk whose detection is not trusted
  LanguageSource source = LanguageSource::detecting;
};

// "{code or auto} ({source label})".
std::string language_label(const LanguagePlan& plan);

// The words to prime the decoder with, and the word lists the caller derived
// from them; the decoder only hands the lists back (cut with the text).
struct PrimingPrompt {
  std::string text;
  std::vector<std::string> known_words;                 // sorted, without repeats
  std::vector<std::vector<std::string>> echo_candidates;
  std::optional<std::string> carried_prefix;
};

// The caller's routine that derives the word lists again for a prompt whose
// text the token limit cut; without one the lists are kept as they are.
using PromptRecut = std::function<PrimingPrompt(const PrimingPrompt& original, std::string_view cut_text)>;

struct SegmentSpan {
  std::size_t end = 0;  // byte offset in the text where the segment's text ends
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
};

struct WordTiming {
  std::size_t start = 0;  // byte range in the text
  std::size_t end = 0;
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
};

struct Pause {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

enum class NoTextReason { none, too_little_speech, speech_without_text };

struct DecodeResult {
  std::string text;
  PrimingPrompt priming;  // empty when the decode was not primed
  std::vector<float> no_speech_probabilities;
  std::vector<SegmentSpan> segments;
  std::vector<WordTiming> word_timings;
  std::vector<Pause> pauses;
  std::uint32_t speech_start_ms = 0;
  std::optional<std::string> detected_language;
  NoTextReason no_text_reason = NoTextReason::too_little_speech;
  std::uint32_t speech_ms = 0;
  double speech_rms = 0;
};

// Scores 16 ms frames (256 samples at 16 kHz) between 0 and 1; a fresh one serves each decode.
class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  virtual float speech_probability(std::span<const std::int16_t> frame) = 0;
};
using DetectorFactory = std::function<std::unique_ptr<SpeechDetector>()>;

struct DecodeRequest {
  std::span<const std::int16_t> samples;
  LanguagePlan plan;
  PrimingPrompt prompt;
  bool word_timings_off = false;
  bool short_chunk = false;  // a Live chunk: allows the shortened audio context
  PromptRecut recut;
};

// What the loaded model brings to every decode.
struct DecodeModel {
  WhisperApi& api;
  const DetectorFactory& detector;
  bool no_timestamps = false;
};

inline constexpr std::size_t frame_samples = 256;
inline constexpr std::uint32_t frame_ms = 16;
inline constexpr float speech_threshold = 0.5f;
inline constexpr std::uint32_t priming_floor_ms = 2000;

// The encoder positions a short Live chunk needs plus a margin, or 0 for the
// model's full 30 s context.
int audio_context_for(std::size_t samples, bool short_chunk, bool retry);

// Half the processors, 2 to 8; 4 when the count is unknown.
int decode_threads(unsigned processors);

// True when the text repeats one phrase of six words (or, in scripts written
// without spaces, six characters) four times over.
bool detect_repeated_phrase(std::string_view text);

// The single decode; `retry` marks the loop guard's context-free second try.
std::expected<DecodeResult, std::string> transcribe(const DecodeModel& model, const DecodeRequest& request,
                                                    bool retry);

// The decode with the loop guard around it: what the engine's transcribe does.
std::expected<DecodeResult, std::string> retry_without_context(const DecodeModel& model,
                                                               const DecodeRequest& request);

}  // namespace zidivar_lib::transcribe
