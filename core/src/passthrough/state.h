#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/state_registry.h"

namespace zidivar_lib::passthrough {

struct HitRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct HitRegion {
  std::vector<HitRect> rects;
  std::uint64_t renderer = 0;
};

struct PillHitRegion : Locked<HitRegion> {
  static constexpr std::string_view type_name = "zidivar_lib::passthrough::PillHitRegion";
};

struct HoverCounters {
  std::uint64_t polls = 0;
  std::uint64_t hits = 0;
  std::optional<std::chrono::steady_clock::time_point> last_over;
};

struct HoverWatch : Locked<HoverCounters> {
  static constexpr std::string_view type_name = "zidivar_lib::passthrough::HoverWatch";
};

}  // namespace zidivar_lib::passthrough
