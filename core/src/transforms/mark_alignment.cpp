#include "transforms/mark_alignment.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "lib/log.h"
#include "transforms/unicode.h"

namespace zidivar_lib::transforms {
namespace {

constexpr std::string_view log_target = "zidivar_lib::transforms";

// Deep enough for any rewrite the passes make of a dictation; it bounds the
// saved search rows to about a million entries.
constexpr std::int64_t most_edits = 1000;

// The index of the character that starts exactly at `offset`, if one does.
std::optional<std::size_t> character_at(const CharacterList& list, std::uint64_t offset) {
  const auto it = std::lower_bound(list.offsets.begin(), list.offsets.end(), offset);
  if (it == list.offsets.end() || *it != offset) return std::nullopt;
  return static_cast<std::size_t>(it - list.offsets.begin());
}

// The character at `pos` as the alignment compares it.
unicode::Char compared_char(std::string_view text, std::size_t pos) {
  auto c = unicode::decode(text, pos);
  if (c.cp == unicode::ill_formed && c.size == 1) c.cp = 0xDC00 + static_cast<unsigned char>(text[pos]);
  return c;
}

// Every character that one text holds more often than the other costs an
// edit, so the counts alone can show that the search would fail: a cheap
// answer for a long dictation that was rewritten throughout. Characters the
// two texts share at their ends cancel out, so whole texts may be counted.
class CharBalance {
 public:
  void add(char32_t c, std::int64_t by) {
    if (c < ascii_.size()) {
      ascii_[c] += by;
    } else {
      other_[c] += by;
    }
  }

  std::int64_t edits() const {
    std::int64_t sum = 0;
    for (const auto count : ascii_) sum += std::abs(count);
    for (const auto& [c, count] : other_) sum += std::abs(count);
    return sum;
  }

 private:
  std::array<std::int64_t, 128> ascii_{};
  std::unordered_map<char32_t, std::int64_t> other_;
};

bool needs_more_edits_than(std::span<const char32_t> a, std::span<const char32_t> b, std::int64_t most) {
  if (std::abs(static_cast<std::int64_t>(a.size()) - static_cast<std::int64_t>(b.size())) > most) return true;
  CharBalance balance;
  for (const char32_t c : a) balance.add(c, 1);
  for (const char32_t c : b) balance.add(c, -1);
  return balance.edits() > most;
}

// The same test on texts not yet split into characters, before paying for that.
bool needs_more_edits_than(std::string_view a, std::string_view b, std::int64_t most) {
  CharBalance balance;
  std::int64_t length = 0;
  const auto count = [&](std::string_view text, std::int64_t by) {
    for (std::size_t pos = 0; pos < text.size();) {
      const auto c = compared_char(text, pos);
      balance.add(c.cp, by);
      length += by;
      pos += c.size;
    }
  };
  count(a, 1);
  count(b, -1);
  return std::abs(length) > most || balance.edits() > most;
}

}  // namespace

CharacterList character_list(std::string_view text) {
  CharacterList list;
  list.chars.reserve(text.size());
  list.offsets.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = compared_char(text, pos);
    list.chars.push_back(c.cp);
    list.offsets.push_back(pos);
    pos += c.size;
  }
  return list;
}

std::optional<Alignment> diff_align(std::span<const char32_t> old_chars, std::span<const char32_t> new_chars) {
  const std::size_t n = old_chars.size();
  const std::size_t m = new_chars.size();
  Alignment result(n);

  std::size_t prefix = 0;
  while (prefix < n && prefix < m && old_chars[prefix] == new_chars[prefix]) {
    result[prefix] = prefix;
    ++prefix;
  }
  std::size_t suffix = 0;
  while (prefix + suffix < std::min(n, m) && old_chars[n - 1 - suffix] == new_chars[m - 1 - suffix]) {
    result[n - 1 - suffix] = m - 1 - suffix;
    ++suffix;
  }

  const auto a = old_chars.subspan(prefix, n - prefix - suffix);
  const auto b = new_chars.subspan(prefix, m - prefix - suffix);
  const auto big_n = static_cast<std::int64_t>(a.size());
  const auto big_m = static_cast<std::int64_t>(b.size());
  if (big_n == 0 || big_m == 0) return result;
  if (needs_more_edits_than(a, b, most_edits)) return std::nullopt;

  // v[z + origin] is the furthest x reached on diagonal z = x - y. Before each
  // round d the entries for diagonals -(d + 1) to d + 1 are saved: the trace
  // back reads them to find which edit led to each point.
  const std::int64_t d_max = std::min(big_n + big_m, most_edits);
  const std::int64_t origin = d_max + 1;
  std::vector<std::int64_t> v(static_cast<std::size_t>(2 * d_max + 3), 0);
  std::vector<std::int64_t> saved;
  saved.reserve(static_cast<std::size_t>((d_max + 1) * (d_max + 3)));
  std::vector<std::size_t> saved_from;
  saved_from.reserve(static_cast<std::size_t>(d_max + 1));
  const auto down_from_above = [](std::int64_t z, std::int64_t d, auto at) {
    return z == -d || (z != d && at(z - 1) < at(z + 1));
  };

  std::int64_t reached = -1;
  for (std::int64_t d = 0; d <= d_max && reached < 0; ++d) {
    saved_from.push_back(saved.size());
    saved.insert(saved.end(), v.begin() + (origin - d - 1), v.begin() + (origin + d + 2));
    const auto at = [&](std::int64_t z) { return v[static_cast<std::size_t>(origin + z)]; };
    for (std::int64_t z = -d; z <= d; z += 2) {
      std::int64_t x = down_from_above(z, d, at) ? at(z + 1) : at(z - 1) + 1;
      std::int64_t y = x - z;
      while (x < big_n && y < big_m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      v[static_cast<std::size_t>(origin + z)] = x;
      if (x >= big_n && y >= big_m) {
        reached = d;
        break;
      }
    }
  }
  if (reached < 0) return std::nullopt;

  std::int64_t x = big_n;
  std::int64_t y = big_m;
  const auto keep_diagonal_down_to = [&](std::int64_t px, std::int64_t py) {
    while (x > px && y > py) {
      result[prefix + static_cast<std::size_t>(x - 1)] = prefix + static_cast<std::size_t>(y - 1);
      --x;
      --y;
    }
  };
  for (std::int64_t d = reached; d >= 1; --d) {
    const std::int64_t* row = saved.data() + saved_from[static_cast<std::size_t>(d)];
    const auto at = [&](std::int64_t z) { return row[z + d + 1]; };
    const std::int64_t z = x - y;
    if (z < -d || z > d) return std::nullopt;  // cannot happen; never read outside the row
    const std::int64_t previous = down_from_above(z, d, at) ? z + 1 : z - 1;
    const std::int64_t px = at(previous);
    const std::int64_t py = px - previous;
    keep_diagonal_down_to(px, py);
    x = px;
    y = py;
  }
  keep_diagonal_down_to(0, 0);
  return result;
}

std::vector<CorrectionMark> carry_marks(std::span<const CorrectionMark> marks, std::string_view old_text,
                                        const CharacterList& old_list, std::string_view new_text,
                                        const CharacterList& new_list, const Alignment& alignment) {
  std::vector<CorrectionMark> carried;
  carried.reserve(marks.size());
  for (const auto& mark : marks) {
    const auto first = character_at(old_list, mark.start);
    if (!first) continue;
    std::optional<std::size_t> past = character_at(old_list, mark.end);
    if (!past && mark.end == old_text.size()) past = old_list.chars.size();
    if (!past || *first >= *past) continue;

    const auto q = alignment[*first];
    if (!q) continue;
    bool whole = true;
    for (std::size_t i = *first; i < *past && whole; ++i) whole = alignment[i] == *q + (i - *first);
    if (!whole) continue;

    const std::size_t end_index = *q + (*past - *first);
    const std::size_t end = end_index < new_list.offsets.size() ? new_list.offsets[end_index] : new_text.size();
    carried.push_back({new_list.offsets[*q], end, mark.pair});
  }
  return carried;
}

std::vector<CorrectionMark> carry_marks_across(std::string_view before, std::string_view after,
                                               std::vector<CorrectionMark> marks) {
  if (marks.empty() || before == after) return marks;
  std::optional<Alignment> alignment;
  CharacterList old_list;
  CharacterList new_list;
  if (!needs_more_edits_than(before, after, most_edits)) {
    old_list = character_list(before);
    new_list = character_list(after);
    alignment = diff_align(old_list.chars, new_list.chars);
  }
  if (!alignment) {
    log::debug(log_target, "transforms: dictionary marks dropped, the text changed too much to align");
    return {};
  }
  return carry_marks(marks, before, old_list, after, new_list, *alignment);
}

std::vector<CorrectionMark> move_marks_past_edits(std::vector<CorrectionMark> marks, std::span<const TextEdit> edits) {
  if (edits.empty()) return marks;
  std::vector<CorrectionMark> kept;
  kept.reserve(marks.size());
  // Both lists are in text order, so one walk over the edits serves all marks.
  std::size_t next = 0;
  std::int64_t shift = 0;
  for (const auto& mark : marks) {
    while (next < edits.size() && edits[next].end <= mark.start) {
      shift += static_cast<std::int64_t>(edits[next].new_size) -
               static_cast<std::int64_t>(edits[next].end - edits[next].start);
      ++next;
    }
    if (next < edits.size() && edits[next].start < mark.end) continue;
    kept.push_back({static_cast<std::uint64_t>(static_cast<std::int64_t>(mark.start) + shift),
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(mark.end) + shift), mark.pair});
  }
  return kept;
}

}  // namespace zidivar_lib::transforms
