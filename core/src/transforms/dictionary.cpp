#include "transforms/dictionary.h"

#include <algorithm>

#include "transforms/matching.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

struct Pair {
  std::string_view variant;
  std::string_view replacement;
  // Scripts written without spaces between words match inside a run of letters.
  bool needs_word_boundaries;
};

bool is_unspaced_script(char32_t cp) {
  return (cp >= 0x0E00 && cp <= 0x0E7F)      // Thai
         || (cp >= 0x3040 && cp <= 0x30FF)   // Hiragana and Katakana
         || (cp >= 0x4E00 && cp <= 0x9FFF)   // CJK Unified Ideographs
         || (cp >= 0xAC00 && cp <= 0xD7AF);  // Hangul syllables
}

bool needs_word_boundaries(std::string_view variant) {
  for (std::size_t pos = 0; pos < variant.size();) {
    const auto c = unicode::decode(variant, pos);
    if (is_unspaced_script(c.cp)) return false;
    pos += c.size;
  }
  return true;
}

std::vector<Pair> ordered_pairs(std::span<const DictionaryRule> rules) {
  std::vector<Pair> pairs;
  for (const auto& rule : rules) {
    for (auto variant : split_trigger_variants(rule.from)) {
      pairs.push_back({variant, rule.to, needs_word_boundaries(variant)});
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.variant.size() > b.variant.size(); });
  return pairs;
}

std::size_t record_hit(std::vector<Substitution>& hits, const Pair& pair) {
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (hits[i].from == pair.variant && hits[i].to == pair.replacement) {
      ++hits[i].count;
      return i;
    }
  }
  hits.push_back({std::string(pair.variant), std::string(pair.replacement), 1});
  return hits.size() - 1;
}

}  // namespace

DictionaryResult apply_dictionary(std::string_view text, std::span<const DictionaryRule> rules) {
  const auto pairs = ordered_pairs(rules);
  DictionaryResult result;
  if (pairs.empty()) {
    result.text = text;
    return result;
  }
  std::string& out = result.text;
  out.reserve(text.size());
  // Whether the last character written is a word character: a variant that
  // needs word boundaries never starts right after one.
  bool after_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Pair* hit = nullptr;
    std::size_t end = pos;
    for (const auto& pair : pairs) {
      if (after_word && pair.needs_word_boundaries) continue;
      const auto m = match_word_at(text, pos, pair.variant, true, pair.needs_word_boundaries && !after_word);
      if (m.matched) {
        hit = &pair;
        end = m.end;
        break;
      }
    }
    if (!hit) {
      const auto c = unicode::decode(text, pos);
      out.append(text, pos, c.size);
      after_word = is_word_char(c.cp);
      pos += c.size;
      continue;
    }
    const std::size_t start = out.size();
    out += hit->replacement;
    const std::size_t index = record_hit(result.corrections, *hit);
    if (!hit->replacement.empty() && text.substr(pos, end - pos) != hit->replacement) {
      result.marks.push_back({start, out.size(), index});
    }
    after_word = ends_with_word_char(hit->replacement);
    pos = end;
  }
  // The marks were written in text order, so they are sorted by start already.
  return result;
}

}  // namespace zidivar_lib::transforms
