#pragma once
// Voice corrections: a trigger phrase such as "scratch that" takes back what
// was just said, and the words after it may replace it. When it is unclear
// how much was meant, less is taken back: only the trigger.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::transforms {

// "scratch that", "delete that", "strike that", "ignore that", "no wait": a new list on every call.
std::vector<std::string> default_backtrack_triggers();

// No more corrections than this are applied to one text; later triggers stay.
inline constexpr std::uint64_t most_backtracks = 64;

struct BacktrackResult {
  std::string text;           // always through tidy_spacing
  std::uint64_t applied = 0;  // corrections applied, at most most_backtracks
};

// Entries of `triggers` that are only white space are ignored.
BacktrackResult apply_backtrack(std::string_view text, std::span<const std::string> triggers);

}  // namespace zidivar_lib::transforms
