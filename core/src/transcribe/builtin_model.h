#pragma once
// The English speech model built into the executable. A build made before
// `make model` fetched the real one carries a stand-in of the same shape.
#include <cstddef>
#include <span>
#include <string_view>

namespace zidivar_lib::transcribe {

std::span<const unsigned char> builtin_model_image();

// True when the image is the real "ggml-base.en".
bool builtin_model_is_real();

// "ggml-base.en", or a sentence saying it is the stand-in.
std::string_view builtin_model_description();

}  // namespace zidivar_lib::transcribe
