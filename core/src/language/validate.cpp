#include "language/validate.h"

#include <whisper.h>

#include "lib/log.h"
#include "lib/utf8.h"

namespace zidivar_lib::language {

std::string validate_stored_language(std::string_view stored) {
  const std::string_view trimmed = utf8::trim_white_space(stored);
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "auto") return "auto";
  if (!lower.empty()) {
    const int id = whisper_lang_id(lower.c_str());
    if (id >= 0) {
      if (const char* code = whisper_lang_str(id)) return code;
    }
  }
  log::warn("zidivar_lib::language", "language: the stored dictation language is not one whisper knows — using English");
  return "en";
}

}  // namespace zidivar_lib::language
