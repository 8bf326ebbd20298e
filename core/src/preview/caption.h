#pragma once
// The caption shown above the pill: the latest words of what the streaming
// recogniser has heard since the dictation began.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zidivar_lib::preview {

// Characters (Unicode scalar values) a caption holds at most.
inline constexpr std::size_t caption_max_chars = 160;

// The caption for one result JSON of the recogniser (none: it gave none). A
// JSON that does not read gives the empty caption; the tokens, when each has
// a timestamp, rebuild the text, leaving out every run of one instant in which
// a token occurs three times or more; the end is kept, cut at a word boundary.
std::string assemble_caption(std::optional<std::string_view> json);

}  // namespace zidivar_lib::preview
