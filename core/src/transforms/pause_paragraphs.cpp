#include "transforms/pause_paragraphs.h"

#include <utility>

namespace zidivar_lib::transforms {

// Not built yet: places no paragraph break.
TransformOutput apply_pause_paragraphs(std::string_view, TransformOutput result, std::span<const std::size_t>, bool,
                                       TargetProfile) {
  return result;
}

}  // namespace zidivar_lib::transforms
