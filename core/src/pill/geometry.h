#pragma once
// The overlay window's geometry, shared with the pill page's style sheet, in
// logical pixels, and the saturating arithmetic that turns it into physical
// pixels on a monitor of any scale.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/shell.h"

namespace zidivar_lib::pill {

inline constexpr int PILL_ANCHOR_X = 289;
inline constexpr int PILL_ANCHOR_Y = 78;
inline constexpr int PILL_COLLAPSED_W = 42;
inline constexpr int PILL_COLLAPSED_H = 40;
inline constexpr int CAPTION_HEADROOM = 60;
inline constexpr int ANCHOR_BEFORE_HEADROOM = 18;
inline constexpr int ON_SCREEN_MINIMUM = 24;
inline constexpr int OVERLAY_WIDTH = 620;
inline constexpr int OVERLAY_HEIGHT = 252;

// A double to 32 bits, saturating; not a number gives 0.
inline std::int32_t saturate32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
// Half away from zero.
inline std::int32_t round32(double v) { return saturate32(std::round(v)); }
inline std::int32_t trunc32(double v) { return saturate32(std::trunc(v)); }
inline std::int32_t add32(std::int64_t a, std::int64_t b) {
  const std::int64_t sum = a + b;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

inline bool contains(const platform::Monitor& m, std::int64_t px, std::int64_t py) {
  return m.position.x <= px && px < static_cast<std::int64_t>(m.position.x) + m.size.width && m.position.y <= py &&
         py < static_cast<std::int64_t>(m.position.y) + m.size.height;
}

// The collapsed capsule's box in physical pixels for a window at `window` and scale `s`.
struct Box {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
inline Box capsule_box(platform::Position window, double s) {
  Box b;
  b.left = add32(window.x, trunc32(PILL_ANCHOR_X * s));
  b.top = add32(window.y, trunc32(PILL_ANCHOR_Y * s));
  b.right = add32(b.left, trunc32(PILL_COLLAPSED_W * s));
  b.bottom = add32(b.top, trunc32(PILL_COLLAPSED_H * s));
  return b;
}

// At least 24 × the monitor's scale of the box lies on the monitor, each way.
inline bool overlaps_enough(const Box& b, const platform::Monitor& m) {
  const std::int64_t t = trunc32(ON_SCREEN_MINIMUM * m.scale);
  const std::int64_t across = std::min<std::int64_t>(b.right, static_cast<std::int64_t>(m.position.x) + m.size.width) -
                              std::max<std::int64_t>(b.left, m.position.x);
  const std::int64_t down = std::min<std::int64_t>(b.bottom, static_cast<std::int64_t>(m.position.y) + m.size.height) -
                            std::max<std::int64_t>(b.top, m.position.y);
  return across >= t && down >= t;
}

// How far a point lies outside a monitor on each axis, squared and summed.
inline double outside_distance_sq(const platform::Monitor& m, double px, double py) {
  const double left = m.position.x;
  const double right = static_cast<double>(m.position.x) + m.size.width;
  const double top = m.position.y;
  const double bottom = static_cast<double>(m.position.y) + m.size.height;
  const double dx = px < left ? left - px : (px > right ? px - right : 0.0);
  const double dy = py < top ? top - py : (py > bottom ? py - bottom : 0.0);
  return dx * dx + dy * dy;
}

// Where the overlay window's top-left goes on the primary monitor: the
// capsule centred across it, its top 60 logical pixels below the top edge.
std::optional<platform::Position> default_spot(const std::optional<platform::Monitor>& primary);

// What the window tells about itself when the placement asks.
struct WindowFacts {
  std::optional<bool> visible;
  std::optional<platform::Position> outer;
  std::optional<double> scale;
};

enum class PlacementKind : std::uint8_t {
  saved,         // the saved place, on screen
  default_spot,  // no saved place
  off_screen,    // the saved place, off every screen: the default spot
  no_displays,   // nothing moves
};
struct PlacementPlan {
  PlacementKind kind = PlacementKind::default_spot;
  std::optional<platform::Position> target;  // none: the window stays where it is
};

// Where a reveal puts the window. `monitors` is none when the list could not be read.
PlacementPlan plan_placement(std::optional<std::int32_t> saved_x, std::optional<std::int32_t> saved_y,
                             const std::optional<std::vector<platform::Monitor>>& monitors,
                             const std::optional<platform::Monitor>& primary, const WindowFacts& window);

// The saved y for a window whose top-left is at (x, y): its top before the caption headroom.
std::int32_t saved_y_for_window(std::int32_t x, std::int32_t y, const std::vector<platform::Monitor>& monitors);

// Where a dropped window goes so that its capsule is back on a monitor; none when it may stay.
std::optional<platform::Position> slide_back(platform::Position window, double scale,
                                             const std::vector<platform::Monitor>& monitors);

}  // namespace zidivar_lib::pill
