// Kept apart from the rest of the module so that only what loads the model
// links the 150 MB image.
#include "transcribe/builtin_model.h"

extern "C" const unsigned char zidivar_builtin_model[];
extern "C" const unsigned char zidivar_builtin_model_end[];

namespace zidivar_lib::transcribe {

std::span<const unsigned char> builtin_model_image() {
  return {zidivar_builtin_model, static_cast<std::size_t>(zidivar_builtin_model_end - zidivar_builtin_model)};
}

}  // namespace zidivar_lib::transcribe
