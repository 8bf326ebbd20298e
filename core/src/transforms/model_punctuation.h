#pragma once
// Leaves out the sentence marks the model added, for users and applications
// that want the text without them.
#include <string>
#include <string_view>

namespace zidivar_lib::transforms {

std::string remove_model_punctuation(std::string_view text);

}  // namespace zidivar_lib::transforms
