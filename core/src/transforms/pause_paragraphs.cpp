#include "transforms/pause_paragraphs.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

// One word boundary of the timeline: the gap between the two tokens, and the
// sentence mark before it when there is one.
struct Candidate {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  std::optional<std::size_t> mark;
  std::int64_t longest_pause = 0;
};

bool on_boundary(std::string_view text, std::size_t pos) {
  return pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

std::int64_t floor_half(std::int64_t sum) { return sum >= 0 ? sum / 2 : -((-sum + 1) / 2); }

// The sentence mark that ends the text before a boundary, if any: the last
// character once white space is dropped, a '.', '!' or '?' not after a '.'.
std::optional<std::size_t> sentence_mark_before(std::string_view raw, std::size_t boundary) {
  std::size_t end = boundary;
  while (end > 0) {
    const std::size_t prev = unicode::previous_start(raw, end);
    if (!unicode::is_white_space(decode(raw, prev).cp)) break;
    end = prev;
  }
  if (end == 0) return std::nullopt;
  const std::size_t last = unicode::previous_start(raw, end);
  const char mark = raw[last];
  if (mark != '.' && mark != '!' && mark != '?') return std::nullopt;
  if (last > 0 && raw[unicode::previous_start(raw, last)] == '.') return std::nullopt;  // an ellipsis
  return last;
}

std::vector<Candidate> candidates_of(std::string_view raw, std::span<const TimedToken> tokens) {
  std::vector<Candidate> out;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const TimedToken& prev = tokens[i - 1];
    const TimedToken& next = tokens[i];
    if (next.byte_start >= next.byte_end || next.byte_end > raw.size() || !on_boundary(raw, next.byte_start) ||
        !on_boundary(raw, next.byte_end))
      continue;
    const std::string_view piece = raw.substr(next.byte_start, next.byte_end - next.byte_start);
    // A token that does not open with white space continues a word.
    if (!unicode::is_white_space(decode(piece, 0).cp) || unicode::trim_white_space(piece).empty()) continue;
    out.push_back({std::min(prev.end_ms, next.start_ms), std::max(prev.end_ms, next.start_ms),
                   sentence_mark_before(raw, next.byte_start)});
  }
  return out;
}

// How far a pause lies from a gap; zero or less when they overlap.
std::int64_t distance(const SpeechPause& pause, const Candidate& gap) {
  return std::max(static_cast<std::int64_t>(pause.start_ms) - gap.hi, gap.lo - static_cast<std::int64_t>(pause.end_ms));
}

}  // namespace

std::vector<std::size_t> find_pause_breaks(std::string_view raw, std::span<const TimedToken> tokens,
                                           std::span<const SpeechPause> pauses) {
  auto candidates = candidates_of(raw, tokens);
  if (candidates.empty() || pauses.empty()) return {};

  for (const SpeechPause& pause : pauses) {
    const std::int64_t length = static_cast<std::int64_t>(pause.end_ms) - pause.start_ms;
    if (candidates.size() == 1) {
      if (distance(pause, candidates[0]) <= pause_reach_ms)
        candidates[0].longest_pause = std::max(candidates[0].longest_pause, length);
      continue;
    }
    // Each pause belongs to the nearest boundary, eligible or not, so a pause
    // inside a sentence is never credited to a sentence end nearby.
    const std::int64_t pause_mid = floor_half(static_cast<std::int64_t>(pause.start_ms) + pause.end_ms);
    std::size_t best = 0;
    std::int64_t best_distance = 0;
    std::int64_t best_mid_gap = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const std::int64_t d = std::max<std::int64_t>(distance(pause, candidates[i]), 0);
      const std::int64_t mid_gap = std::abs(pause_mid - floor_half(candidates[i].lo + candidates[i].hi));
      if (i == 0 || d < best_distance || (d == best_distance && mid_gap < best_mid_gap)) {
        best = i;
        best_distance = d;
        best_mid_gap = mid_gap;
      }
    }
    if (best_distance <= pause_reach_ms)
      candidates[best].longest_pause = std::max(candidates[best].longest_pause, length);
  }

  std::vector<std::size_t> breaks;
  for (const auto& c : candidates)
    if (c.mark && c.longest_pause >= paragraph_pause_ms) breaks.push_back(*c.mark);
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  return breaks;
}

// Not built yet: placing the breaks needs the character alignment of the raw
// and transformed texts, which comes with the correction marks' carrying.
TransformOutput apply_pause_paragraphs(std::string_view, TransformOutput result, std::span<const std::size_t>, bool,
                                       TargetProfile) {
  return result;
}

}  // namespace zidivar_lib::transforms
