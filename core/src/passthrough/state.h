#pragma once
// What the pill page reports it draws, and what the hit-test keeper saw of
// the cursor: the records the keeper, the result timer and the recovery
// window's placement read.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/state_registry.h"

namespace zidivar_lib::passthrough {

// One rectangle the page draws on, in CSS pixels from the window's top-left.
struct HitBox {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const HitBox&) const = default;
};

// A page's report: 1 to 4 rectangles, each finite with a positive area.
struct HitRecord {
  std::string renderer_id;
  std::vector<HitBox> rects;
  bool operator==(const HitRecord&) const = default;
};

inline constexpr std::size_t max_hit_records = 4;
inline constexpr std::size_t max_hit_rects = 4;

// At most one record per renderer, oldest first.
struct PillHitRegion : Locked<std::deque<HitRecord>> {
  static constexpr std::string_view type_name = "zidivar_lib::passthrough::PillHitRegion";
};

struct PillBox {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PillBox&) const = default;
};

// The facts one poll of the keeper gathered.
struct PollFacts {
  std::optional<std::pair<std::int64_t, std::int64_t>> cursor;
  std::optional<PillBox> box;
  bool last_rect = false;  // a record of the current renderer was found
  bool reported = false;   // the region holds any record
  bool cursor_known = false;
  bool origin = false;
  bool scale = false;
  bool dragging = false;
};

struct HoverCounts {
  std::uint64_t polls = 0;
  std::uint64_t yes = 0;
  std::uint64_t no = 0;
  std::uint64_t unknown = 0;
  std::optional<PollFacts> last;
};

// Written only by the keeper; read by the result timer.
struct HoverWatch {
  static constexpr std::string_view type_name = "zidivar_lib::passthrough::HoverWatch";
  Locked<HoverCounts> counts;
  Locked<std::optional<std::chrono::steady_clock::time_point>> last_over;
};

}  // namespace zidivar_lib::passthrough
