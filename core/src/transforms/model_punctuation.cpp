#include "transforms/model_punctuation.h"

#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

constexpr bool is_model_mark(char c) {
  return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

// Quotes and brackets the model closes right after a mark: they are looked
// through to decide whether the mark ends a word.
bool is_closer(char32_t cp) {
  return cp == '"' || cp == '\'' || cp == ')' || cp == ']' || cp == '}' || cp == 0x201D || cp == 0x2019;
}

}  // namespace

bool ends_with_abbreviation(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0) {
    const std::size_t prev = unicode::previous_start(text, start);
    if (unicode::is_white_space(decode(text, prev).cp)) break;
    start = prev;
  }
  const std::string_view word = text.substr(start);
  if (word.find('.') == std::string_view::npos) return false;
  std::size_t letters = 0;
  for (std::size_t pos = 0; pos <= word.size();) {
    if (pos == word.size() || word[pos] == '.') {
      if (letters < 1 || letters > 2) return false;
      letters = 0;
      ++pos;
      continue;
    }
    const auto c = decode(word, pos);
    if (!unicode::is_alphabetic(c.cp)) return false;
    ++letters;
    pos += c.size;
  }
  return true;
}

std::string remove_model_punctuation(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_model_mark(text[pos])) {
      const auto c = decode(text, pos);
      out.append(text, pos, c.size);
      pos += c.size;
      continue;
    }
    std::size_t run_end = pos;
    while (run_end < text.size() && is_model_mark(text[run_end])) ++run_end;
    std::size_t after = run_end;
    while (after < text.size() && is_closer(decode(text, after).cp)) after += decode(text, after).size;
    const bool trailing = after == text.size() || unicode::is_white_space(decode(text, after).cp);
    if (!trailing) {
      // Inside a token, as in "3.14" or "x,y": an ordinary character.
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    if (text[pos] == '.' && ends_with_abbreviation(out)) {
      out.push_back('.');
    } else if (after == run_end && !out.empty() && out.back() == ' ' && run_end < text.size() &&
               text[run_end] == ' ') {
      // "Hello , world": the mark stood between two spaces; keep only one.
      ++run_end;
    }
    pos = run_end;
  }
  std::size_t end = out.size();
  while (end > 0 && unicode::is_white_space(decode(out, unicode::previous_start(out, end)).cp))
    end = unicode::previous_start(out, end);
  out.resize(end);
  return out;
}

}  // namespace zidivar_lib::transforms
