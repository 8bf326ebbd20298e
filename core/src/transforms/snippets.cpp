#include "transforms/snippets.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "transforms/mark_alignment.h"
#include "transforms/matching.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

struct Pair {
  std::string_view variant;
  std::string_view expansion;
  // A phrase of two or more words may also match with other capitals where it
  // stands as its own clause.
  bool multi_word;
};

bool is_clause_mark(char32_t cp) {
  return std::u32string_view(U"\n!,.:;?\u2026").find(cp) != std::u32string_view::npos;
}

bool holds_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decode(text, pos);
    if (unicode::is_white_space(c.cp)) return true;
    pos += c.size;
  }
  return false;
}

std::size_t skip_spaces_back(std::string_view text, std::size_t pos) {
  while (pos > 0 && text[pos - 1] == ' ') --pos;
  return pos;
}

std::size_t skip_spaces_forward(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  return pos;
}

bool clause_starts_at(std::string_view text, std::size_t pos) {
  const std::size_t p = skip_spaces_back(text, pos);
  return p == 0 || is_clause_mark(decode(text, unicode::previous_start(text, p)).cp);
}

bool clause_ends_at(std::string_view text, std::size_t pos) {
  const std::size_t p = skip_spaces_forward(text, pos);
  return p == text.size() || is_clause_mark(decode(text, p).cp);
}

// A trigger said as its own sentence takes the closing full stop with it,
// when nothing but white space follows that stop.
bool takes_final_stop(std::string_view text, std::size_t start, std::size_t end) {
  const std::size_t p = skip_spaces_back(text, start);
  if (p == 0 || !is_sentence_end(static_cast<unsigned char>(text[p - 1]))) return false;
  if (end >= text.size() || text[end] != '.') return false;
  return unicode::trim_white_space(text.substr(end + 1)).empty();
}

std::vector<Pair> ordered_pairs(std::span<const Snippet> snippets) {
  std::vector<Pair> pairs;
  for (const auto& snippet : snippets) {
    for (auto variant : split_trigger_variants(snippet.trigger)) {
      pairs.push_back({variant, snippet.expansion, holds_white_space(trim_word_edges(variant))});
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.variant.size() > b.variant.size(); });
  return pairs;
}

std::size_t record_fired(std::vector<SnippetFired>& fired, std::string_view variant) {
  for (std::size_t i = 0; i < fired.size(); ++i) {
    if (fired[i].trigger == variant) {
      ++fired[i].count;
      return i;
    }
  }
  fired.push_back({std::string(variant), 1});
  return fired.size() - 1;
}

// The end of the trigger that a pair matches at `pos`, if it is accepted there.
std::optional<std::size_t> accepted_at(std::string_view text, std::size_t pos, const Pair& pair) {
  const auto exact = match_word_at(text, pos, pair.variant, false, true);
  if (exact.matched) return exact.end;
  if (!pair.multi_word) return std::nullopt;
  const auto folded = match_word_at(text, pos, pair.variant, true, true);
  if (folded.matched && clause_starts_at(text, pos) && clause_ends_at(text, folded.end)) return folded.end;
  return std::nullopt;
}

// A dictation that is nothing but a trigger, in any capitals, with or
// without a closing mark, becomes exactly the expansion.
std::optional<SnippetResult> whole_dictation(std::string_view text, std::span<const Snippet> snippets) {
  const auto said = trim_word_edges(text);
  for (const auto& snippet : snippets) {
    for (auto variant : split_trigger_variants(snippet.trigger)) {
      if (!equal_folded(trim_word_edges(variant), said)) continue;
      SnippetResult result;
      result.text = snippet.expansion;
      result.fired.push_back({std::string(variant), 1});
      if (!snippet.expansion.empty()) result.spans.push_back({0, snippet.expansion.size(), 0, snippet.expansion});
      return result;
    }
  }
  return std::nullopt;
}

}  // namespace

SnippetResult apply_snippets(std::string_view text, std::span<const Snippet> snippets,
                             std::vector<CorrectionMark> marks) {
  if (auto whole = whole_dictation(text, snippets)) return std::move(*whole);

  const auto pairs = ordered_pairs(snippets);
  SnippetResult result;
  std::string& out = result.text;
  out.reserve(text.size());
  std::vector<TextEdit> edits;
  bool after_word = false;  // a trigger never starts inside a word
  for (std::size_t pos = 0; pos < text.size();) {
    const Pair* hit = nullptr;
    std::size_t end = pos;
    if (!after_word) {
      for (const auto& pair : pairs) {
        if (const auto accepted = accepted_at(text, pos, pair)) {
          hit = &pair;
          end = *accepted;
          break;
        }
      }
    }
    if (!hit) {
      const auto c = decode(text, pos);
      out.append(text, pos, c.size);
      after_word = is_word_char(c.cp);
      pos += c.size;
      continue;
    }
    if (hit->multi_word && takes_final_stop(text, pos, end)) ++end;
    const std::size_t start = out.size();
    out += hit->expansion;
    const std::size_t index = record_fired(result.fired, hit->variant);
    if (!hit->expansion.empty()) result.spans.push_back({start, out.size(), index, std::string(hit->expansion)});
    after_word = ends_with_word_char(hit->expansion);
    edits.push_back({pos, end, hit->expansion.size()});
    pos = end;
  }
  // The spans were written in text order, so they are sorted by start already.
  // A mark on a replaced trigger goes; one after an expansion moves with it.
  result.marks = move_marks_past_edits(std::move(marks), edits);
  return result;
}

}  // namespace zidivar_lib::transforms
