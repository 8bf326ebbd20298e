/*
 * Changes at most the first character of a text, after one scan of the letters at its start has
 * told how that word is cased. Both case functions share the scan and hand back a plain copy when
 * the word fails their test. The snippet check looks at the same place but alters nothing.
 */
#include "transforms/casing.h"

#include "transforms/matching.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

// The flags start out true, so they mean something only once `letters` is above zero.
struct FirstWord {
  std::size_t letters = 0;
  bool all_lower = true;
  bool rest_lower = true;  // every letter after the first
  bool first_upper = false;
  std::size_t first_size = 0;
};

FirstWord scan_first_word(std::string_view text) {
  FirstWord word;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    if (!unicode::is_alphabetic(c.cp)) break;
    const bool lower = unicode::is_lowercase(c.cp);
    if (word.letters == 0) {
      word.first_upper = unicode::is_uppercase(c.cp);
      word.first_size = c.size;
    } else {
      word.rest_lower = word.rest_lower && lower;
    }
    word.all_lower = word.all_lower && lower;
    ++word.letters;
    pos += c.size;
  }
  return word;
}

// The full mapping of one character may be several: "ß" becomes "SS".
template <class Map>
std::string remap_first(std::string_view text, std::size_t size, Map map) {
  // `size` counts bytes and must cover one whole character, or the cut would split it.
  std::string out = map(text.substr(0, size));
  out.append(text.substr(size));
  return out;
}

}  // namespace

std::string capitalise_first_word(std::string_view text) {
  const auto word = scan_first_word(text);
  if (word.letters == 0 || !word.all_lower) return std::string(text);
  return remap_first(text, word.first_size, unicode::to_upper);
}

std::string lowercase_first_word(std::string_view text) {
  const auto word = scan_first_word(text);
  // "Hello" becomes "hello", "McDonald" fails on its "D", and a lone "I" is too short to change.
  if (word.letters < 2 || !word.first_upper || !word.rest_lower) return std::string(text);
  return remap_first(text, word.first_size, unicode::to_lower);
}

bool starts_with_snippet_trigger(std::string_view text, std::span<const Snippet> snippets) {
  for (const auto& snippet : snippets) {
    for (auto variant : split_trigger_variants(snippet.trigger)) {
      const auto said = trim_word_edges(variant);
      if (!said.empty() && match_word_at(text, 0, said, true, true).matched) return true;
    }
  }
  return false;
}

}  // namespace zidivar_lib::transforms
