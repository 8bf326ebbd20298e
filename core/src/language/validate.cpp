/*
 * Settles which language code a stored setting stands for. The text is trimmed and lowered, "auto"
 * passes through, and anything else is looked up in a table copied once from whisper.cpp: "French"
 * becomes "french" and yields "fr". Unknown or empty text falls back to "en".
 */
#include "language/validate.h"

#include <whisper.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/log.h"
#include "lib/utf8.h"

namespace zidivar_lib::language {
namespace {

struct Known {
  std::string code;
  std::string name;  // lower case, as whisper.cpp spells it
};

// whisper.cpp's own table, read once through calls that log nothing for an id in range.
const std::vector<Known>& known_languages() {
  static const std::vector<Known> table = [] {
    std::vector<Known> out;
    // The highest id is itself valid, hence `<=`.
    for (int id = 0; id <= whisper_lang_max_id(); ++id) {
      const char* code = whisper_lang_str(id);
      const char* name = whisper_lang_str_full(id);
      // A missing name is stored empty and cannot match, because whisper_language_code turns empty
      // input away first.
      if (code != nullptr) out.push_back({code, name != nullptr ? name : ""});
    }
    return out;
  }();
  return table;
}

std::size_t longest_known() {
  static const std::size_t longest = [] {
    std::size_t n = 0;
    for (const Known& k : known_languages()) n = std::max({n, k.code.size(), k.name.size()});
    return n;
  }();
  return longest;
}

}  // namespace

std::optional<std::string> whisper_language_code(std::string_view name) {
  // Text longer than the longest entry cannot match, so the walk is skipped.
  if (name.empty() || name.size() > longest_known()) return std::nullopt;
  for (const Known& k : known_languages()) {
    if (k.code == name || k.name == name) return k.code;
  }
  return std::nullopt;
}

std::string validate_stored_language(std::string_view stored) {
  const std::string_view trimmed = utf8::trim_white_space(stored);
  std::string lower(trimmed);
  for (char& c : lower) {
    // Only ASCII letters change; the bytes of other UTF-8 characters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "auto") return "auto";
  if (auto code = whisper_language_code(lower)) return std::move(*code);
  log::warn("zidivar_lib::language", "language: the stored dictation language is not one whisper knows — using English");
  return "en";
}

}  // namespace zidivar_lib::language
