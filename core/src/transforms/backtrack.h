#pragma once
// Voice corrections: a trigger phrase such as "scratch that" takes back what
// was just said, and the words after it may replace it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::transforms {

// "scratch that", "delete that", "strike that", "ignore that", "no wait": a new list on every call.
std::vector<std::string> default_backtrack_triggers();

struct BacktrackResult {
  std::string text;
  std::uint64_t applied = 0;  // corrections applied, at most 64
};

BacktrackResult apply_backtrack(std::string_view text, std::span<const std::string> triggers);

}  // namespace zidivar_lib::transforms
