#pragma once
// Remove filler words: hesitation sounds with the commas the model put around
// them, and "like" / "kind of" where commas set them off.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::transforms {

// "um", "umm", "uh", "uhh", "er", "erm", "ah", "hmm": a new list on every call.
std::vector<std::string> default_filler_words();

// Not switchable on their own, and removed only where commas set them off.
inline constexpr std::string_view set_off_words[] = {"kind of", "like"};

struct FillerResult {
  std::string text;
  std::uint64_t removed = 0;
};

FillerResult remove_filler_words(std::string_view text, std::span<const std::string> fillers);

// The spacing repair after a pass has taken words out: white space runs become
// one space, no space before ! , . : ; ?, no , : ; after another or first, and
// no white space or . , ! ? : ; at the start, no white space at the end.
std::string tidy_spacing(std::string_view text);

}  // namespace zidivar_lib::transforms
