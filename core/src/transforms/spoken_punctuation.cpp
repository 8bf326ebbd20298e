#include "transforms/spoken_punctuation.h"

namespace zidivar_lib::transforms {

// Not built yet: converts no command.
SpokenPunctuationResult format_spoken_punctuation(std::string_view text, std::span<const Snippet>, DeliveryKind) {
  return {std::string(text)};
}

}  // namespace zidivar_lib::transforms
