#pragma once
#include <string>
#include <string_view>

namespace zidivar_lib::language {

// The language in force for a stored text: "auto" (any case, trimmed), the
// speech model's canonical code for a code or language name it knows, else
// "en" with a warning.
std::string validate_stored_language(std::string_view stored);

}  // namespace zidivar_lib::language
