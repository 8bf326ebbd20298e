#pragma once
// With Format as I speak, a long pause after a finished sentence starts a new
// paragraph in pasted text. Runs after apply_transforms, on its result.
#include <cstddef>
#include <span>
#include <string_view>

#include "transforms/output.h"

namespace zidivar_lib::transforms {

// `breaks`: sorted byte positions of sentence marks in the raw transcript
// that the speaker followed with a long pause.
TransformOutput apply_pause_paragraphs(std::string_view raw, TransformOutput result,
                                       std::span<const std::size_t> breaks, bool spoken_punctuation,
                                       TargetProfile profile);

}  // namespace zidivar_lib::transforms
