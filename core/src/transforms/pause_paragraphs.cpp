#include "transforms/pause_paragraphs.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "lib/log.h"
#include "transforms/mark_alignment.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

using unicode::decode;

constexpr std::string_view log_target = "zidivar_lib::transforms";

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

TransformOutput apply_pause_paragraphs(std::string_view raw, TransformOutput result,
                                       std::span<const std::size_t> breaks, bool spoken_punctuation,
                                       TargetProfile profile) {
  // Typed text (a terminal's included) and Format as I speak off keep their lines.
  if (!spoken_punctuation || profile.has(TargetProfile::typed_delivery) || breaks.empty() || result.text.empty())
    return result;
  const std::string_view text = result.text;
  const CharacterList raw_list = character_list(raw);
  const CharacterList new_list = character_list(text);
  const auto alignment = diff_align(raw_list.chars, new_list.chars);
  if (!alignment) {
    log::debug(log_target, "transforms: no pause paragraphs, the text changed too much to align");
    return result;
  }
  const auto raw_index = [&](std::size_t offset) -> std::optional<std::size_t> {
    const auto& offsets = raw_list.offsets;
    const auto it = std::lower_bound(offsets.begin(), offsets.end(), offset);
    if (it == offsets.end() || *it != offset) return std::nullopt;
    return static_cast<std::size_t>(it - offsets.begin());
  };
  const auto new_end = [&](std::size_t index) {
    return index + 1 < new_list.offsets.size() ? new_list.offsets[index + 1] : text.size();
  };
  const auto overlaps = [](std::uint64_t start, std::uint64_t end, std::size_t s, std::size_t v) {
    return start < v && end > s;
  };

  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (const std::size_t at : breaks) {
    const auto mark_raw = raw_index(at);
    if (!mark_raw || !(*alignment)[*mark_raw]) continue;
    const std::size_t mark = *(*alignment)[*mark_raw];

    const std::size_t s = new_end(mark);
    std::size_t v = s;
    bool line_feed = false;
    while (v < text.size()) {
      const auto c = decode(text, v);
      if (!unicode::is_white_space(c.cp)) break;
      line_feed = line_feed || c.cp == '\n';
      v += c.size;
    }
    if (v == s || v == text.size() || line_feed) continue;

    // The place must still be where the speaker paused: the word before the
    // mark, or the word after the pause, is the one that was said there.
    const bool before_kept = *mark_raw > 0 && mark > 0 && (*alignment)[*mark_raw - 1] == mark - 1;
    bool after_kept = false;
    for (std::size_t j = *mark_raw + 1; j < raw_list.chars.size(); ++j) {
      if (unicode::is_white_space(raw_list.chars[j])) continue;
      const auto kept = (*alignment)[j];
      after_kept = kept && new_list.offsets[*kept] == v;
      break;
    }
    if (!before_kept && !after_kept) continue;

    // List items get no paragraph breaks.
    const std::size_t newline = text.rfind('\n', s - 1);
    const std::string_view line = text.substr(newline == std::string_view::npos ? 0 : newline + 1);
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (line.starts_with("- ") || (digits > 0 && line.substr(digits).starts_with(". "))) continue;

    if (std::any_of(result.marks.begin(), result.marks.end(),
                    [&](const CorrectionMark& m) { return overlaps(m.start, m.end, s, v); }) ||
        std::any_of(result.snippet_spans.begin(), result.snippet_spans.end(),
                    [&](const SnippetSpan& m) { return overlaps(m.start, m.end, s, v); }))
      continue;
    runs.emplace_back(s, v);
  }
  if (runs.empty()) return result;
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());

  std::string out;
  out.reserve(text.size() + 2 * runs.size());
  std::size_t copied = 0;
  for (const auto& [s, v] : runs) {
    out.append(text, copied, s - copied);
    out += "\n\n";
    copied = v;
  }
  out.append(text, copied, std::string_view::npos);

  // Every span moves by what the runs before it gained or lost.
  const auto moved = [&](std::uint64_t offset) {
    std::int64_t shift = 0;
    for (const auto& [s, v] : runs)
      if (v <= offset) shift += 2 - static_cast<std::int64_t>(v - s);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) + shift);
  };
  for (auto& m : result.marks) {
    m.start = moved(m.start);
    m.end = moved(m.end);
  }
  for (auto& m : result.snippet_spans) {
    m.start = moved(m.start);
    m.end = moved(m.end);
  }
  result.text = std::move(out);
  return result;
}

}  // namespace zidivar_lib::transforms
