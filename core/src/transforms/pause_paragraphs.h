#pragma once
// With Format as I speak, a long pause after a finished sentence starts a new
// paragraph in pasted text. find_pause_breaks finds those sentence ends in the
// raw transcript; apply_pause_paragraphs carries them onto the result of
// apply_transforms.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "transforms/output.h"

namespace zidivar_lib::transforms {

// One decoded token that carries text: its bytes [byte_start, byte_end) of the
// raw transcript and when it was said, in ms from the start of the audio.
struct TimedToken {
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// A stretch without speech between two stretches of speech, as the speech
// detector measured it.
struct SpeechPause {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

// A pause of at least this long after a sentence starts a paragraph.
inline constexpr std::int64_t paragraph_pause_ms = 1500;
// How far from the gap between two tokens a pause may lie and still belong to it.
inline constexpr std::int64_t pause_reach_ms = 300;

// The byte positions of the sentence marks ('.', '!', '?'; not an ellipsis)
// in `raw` that the speaker followed with a long pause, sorted, each once.
std::vector<std::size_t> find_pause_breaks(std::string_view raw, std::span<const TimedToken> tokens,
                                           std::span<const SpeechPause> pauses);

// `breaks`: what find_pause_breaks found in the raw transcript.
TransformOutput apply_pause_paragraphs(std::string_view raw, TransformOutput result,
                                       std::span<const std::size_t> breaks, bool spoken_punctuation,
                                       TargetProfile profile);

}  // namespace zidivar_lib::transforms
