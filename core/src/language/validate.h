#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zidivar_lib::language {

// The speech model's canonical code for a code or an English language name
// it knows, matched exactly (the caller lowers and trims); nothing otherwise.
// The text never reaches whisper.cpp: its lookup logs an unknown name through
// a logger that crashes on a long one, so the table is walked here instead.
std::optional<std::string> whisper_language_code(std::string_view name);

// The language in force for a stored text: "auto" (any case, trimmed), the
// speech model's canonical code for a code or language name it knows, else
// "en" with a warning.
std::string validate_stored_language(std::string_view stored);

}  // namespace zidivar_lib::language
