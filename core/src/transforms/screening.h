#pragma once
// Recognising what a speech model writes over silence, noise or music: sound
// annotations in brackets, lone words such as "you", video outros and
// subtitle credits. Pure text tests, cheap enough to run on every transcript.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::transforms {

// Removes every [..] and {..} span and every (..) span that holds only a sound
// word such as "music" or "laughs"; tidies the spacing when it removed any.
std::string strip_sound_annotations(std::string_view text);

// The whole text, trimmed and lower-cased, is a known non-speech output, or nothing.
bool is_non_speech_transcript(std::string_view text);

// A caption credit such as "Amen." or "ご視聴ありがとうございました", which only counts
// when the caller permits it (a multilingual model) and at most 95 ms of speech was heard.
bool is_caption_credit(std::string_view text, std::uint32_t heard_ms, bool permitted);

// The lower-cased runs of letters and digits, in order, for word-by-word comparison.
std::vector<std::string> comparison_words(std::string_view text);

}  // namespace zidivar_lib::transforms
