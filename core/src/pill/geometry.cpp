/*
 * Works out where the pill's window goes: a default spot on the primary monitor, a verdict on a
 * saved position, and a move back once the capsule has left the monitors. A saved y is the
 * window's top plus the caption headroom at a monitor's scale; saved_y_for_window adds it and
 * plan_placement takes it off again. Both must therefore pick the monitor by the same anchor point
 * and the same rounding, or the pill would drift between runs. Nothing is stored here; the caller
 * passes in the current monitors.
 */
#include "pill/geometry.h"

#include <algorithm>

namespace zidivar_lib::pill {

using platform::Monitor;
using platform::Position;

// Centres the collapsed capsule, not the window, then steps back by the scaled anchor offsets to
// reach the window's corner. At scale 1 on a 1920 wide monitor the capsule starts (1920 -
// PILL_COLLAPSED_W) / 2 from the left edge.
std::optional<Position> default_spot(const std::optional<Monitor>& primary) {
  if (!primary) return std::nullopt;
  const Monitor& m = *primary;
  const double s = m.scale;
  const std::int64_t across = (static_cast<std::int64_t>(m.size.width) - trunc32(PILL_COLLAPSED_W * s)) / 2;
  return Position{add32(add32(m.position.x, across), -static_cast<std::int64_t>(trunc32(PILL_ANCHOR_X * s))),
                  add32(add32(m.position.y, trunc32(CAPTION_HEADROOM * s)),
                        -static_cast<std::int64_t>(trunc32(PILL_ANCHOR_Y * s)))};
}

PlacementPlan plan_placement(std::optional<std::int32_t> saved_x, std::optional<std::int32_t> saved_y,
                             const std::optional<std::vector<Monitor>>& monitors, const std::optional<Monitor>& primary,
                             const WindowFacts& window) {
  // One missing coordinate discards the other as well.
  if (!saved_x || !saved_y) return {PlacementKind::default_spot, default_spot(primary)};
  const std::int32_t x = *saved_x;
  const std::int32_t y = *saved_y;
  const std::vector<Monitor> none;
  const std::vector<Monitor>& list = monitors ? *monitors : none;

  // The window's top: the saved y less the headroom of the monitor the anchor is on.
  std::int32_t y0 = add32(y, -CAPTION_HEADROOM);
  for (const Monitor& m : list) {
    if (contains(m, add32(x, round32(PILL_ANCHOR_X * m.scale)), add32(y, round32(ANCHOR_BEFORE_HEADROOM * m.scale)))) {
      y0 = add32(y, -static_cast<std::int64_t>(round32(CAPTION_HEADROOM * m.scale)));
      break;
    }
  }

  // The scale the capsule is measured with.
  std::optional<double> s;
  // The window's own scale is used only if it is visible and already at the target position;
  // otherwise the scale is taken from the monitors.
  if (window.visible.value_or(false) && window.outer && *window.outer == Position{x, y0} && window.scale &&
      std::isfinite(*window.scale) && *window.scale > 0) {
    s = *window.scale;
  }
  auto point_on = [&](const Monitor& m) {
    return std::pair<std::int32_t, std::int32_t>{
        add32(x, round32(PILL_ANCHOR_X * m.scale)),
        add32(add32(y0, round32(CAPTION_HEADROOM * m.scale)), round32(ANCHOR_BEFORE_HEADROOM * m.scale))};
  };
  if (!s) {
    for (const Monitor& m : list) {
      const auto [px, py] = point_on(m);
      if (contains(m, px, py)) {
        s = m.scale;
        break;
      }
    }
  }
  if (!s && list.size() == 1) s = list.front().scale;
  if (!s && !list.empty()) {
    double best = 0;
    for (const Monitor& m : list) {
      const auto [px, py] = point_on(m);
      const double d = outside_distance_sq(m, px, py);
      // The strict comparison keeps the earlier monitor on a tie.
      if (!s || d < best) {
        s = m.scale;
        best = d;
      }
    }
  }
  // Must come before *s is read: without monitors the scale can still be empty, while a list with
  // entries has set it by now.
  if (list.empty()) return {PlacementKind::no_displays, std::nullopt};

  const Box capsule = capsule_box({x, y0}, *s);
  if (std::ranges::any_of(list, [&](const Monitor& m) { return overlaps_enough(capsule, m); }))
    return {PlacementKind::saved, Position{x, y0}};
  return {PlacementKind::off_screen, default_spot(primary)};
}

std::int32_t saved_y_for_window(std::int32_t x, std::int32_t y, const std::vector<Monitor>& monitors) {
  for (const Monitor& m : monitors) {
    const double s = m.scale;
    const std::int32_t px = add32(x, round32(PILL_ANCHOR_X * s));
    const std::int32_t py = add32(add32(y, round32(CAPTION_HEADROOM * s)), round32(ANCHOR_BEFORE_HEADROOM * s));
    if (contains(m, px, py)) return add32(y, round32(CAPTION_HEADROOM * s));
  }
  // Off every monitor the headroom is added unscaled, matching the starting value of y0 in
  // plan_placement.
  return add32(y, CAPTION_HEADROOM);
}

// None means leave the window alone: no monitors, enough overlap already, no monitor large enough,
// or a result equal to the present position.
std::optional<Position> slide_back(Position window, double scale, const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  const Box box = capsule_box(window, scale);
  if (std::ranges::any_of(monitors, [&](const Monitor& m) { return overlaps_enough(box, m); })) return std::nullopt;

  const double cx = static_cast<double>(box.left) + trunc32(PILL_COLLAPSED_W * scale) / 2;
  const double cy = static_cast<double>(box.top) + trunc32(PILL_COLLAPSED_H * scale) / 2;
  const Monitor* nearest = nullptr;
  double best = 0;
  for (const Monitor& m : monitors) {
    const double t = ON_SCREEN_MINIMUM * m.scale;
    if (m.size.width < t || m.size.height < t) continue;
    const double d = outside_distance_sq(m, cx, cy);
    if (nearest == nullptr || d < best) {
      nearest = &m;
      best = d;
    }
  }
  if (nearest == nullptr) return std::nullopt;
  const Monitor& m = *nearest;
  const double ms = m.scale;
  const std::int32_t right = add32(m.position.x, m.size.width);
  const std::int32_t bottom = add32(m.position.y, m.size.height);
  // The outer max lets the left edge win on a narrow monitor. With x 0, width 100 and a capsule
  // 160 wide, min gives at most -60 and max brings it to 0.
  const std::int32_t left =
      std::max(std::min(box.left, add32(right, -static_cast<std::int64_t>(trunc32(PILL_COLLAPSED_W * ms)))), m.position.x);
  const std::int32_t top =
      std::max(std::min(box.top, add32(bottom, -static_cast<std::int64_t>(trunc32(PILL_COLLAPSED_H * ms)))), m.position.y);
  // The offsets use the scale of the monitor moved to, not the one the capsule was measured with.
  const Position moved{add32(left, -static_cast<std::int64_t>(trunc32(PILL_ANCHOR_X * ms))),
                       add32(top, -static_cast<std::int64_t>(trunc32(PILL_ANCHOR_Y * ms)))};
  if (moved == window) return std::nullopt;
  return moved;
}

}  // namespace zidivar_lib::pill
