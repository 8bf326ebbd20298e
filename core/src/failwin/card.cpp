/*
 * Holds the recovery window's calculations, free of any window calls: whether its card should be
 * raised or hidden, where the pill is, and where the card goes beside it. pill_rect turns logical
 * coordinates into a physical rectangle, and plan uses that rectangle to choose a screen, a side
 * and a final position. Intermediate values are 64-bit with sizes and rounded values limited to
 * the 32-bit range, so sums have room, and results are narrowed only at the end by to32.
 */
#include "failwin/card.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zidivar_lib::failwin {
namespace {

using i64 = std::int64_t;
constexpr i64 i32_max = std::numeric_limits<std::int32_t>::max();
constexpr i64 i32_min = std::numeric_limits<std::int32_t>::min();

std::int32_t to32(i64 v) { return static_cast<std::int32_t>(std::clamp(v, i32_min, i32_max)); }
// Halves away from zero; not a number is 0; saturating.
i64 round64(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  // The limits are tested before the cast, because converting a double outside the integer's range
  // is undefined. This also takes care of both infinities.
  if (v >= static_cast<double>(i32_max)) return i32_max;
  if (v <= static_cast<double>(i32_min)) return i32_min;
  return static_cast<i64>(v);
}
i64 floor64(double v) { return round64(std::floor(v)); }
i64 ceil64(double v) { return round64(std::ceil(v)); }
i64 size64(std::uint32_t v) { return std::min<i64>(v, i32_max); }

Rect cut(const Rect& a, const Rect& b) {
  const i64 left = std::max(a.x, b.x);
  const i64 top = std::max(a.y, b.y);
  const i64 right = std::min(a.x + a.width, b.x + b.width);
  const i64 bottom = std::min(a.y + a.height, b.y + b.height);
  // Rectangles that do not meet give a width or height of 0, never a negative one, and empty()
  // then reports them.
  return {left, top, std::max<i64>(0, right - left), std::max<i64>(0, bottom - top)};
}
bool empty(const Rect& r) { return r.width <= 0 || r.height <= 0; }

Rect scaled_box(platform::Position window, double s, const LogicalBox& box) {
  // Rounds outwards so that partly covered pixels count. At scale 1.25 the edges 289, 78, 331, 118
  // become 361, 97, 414, 148: a box of 53 by 51.
  const i64 left = floor64(box.left * s);
  const i64 top = floor64(box.top * s);
  const i64 right = ceil64(box.right * s);
  const i64 bottom = ceil64(box.bottom * s);
  return {window.x + left, window.y + top, right - left, bottom - top};
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// How far `c` lies outside [from, from + size - 1].
i64 outside(i64 c, i64 from, i64 size) {
  const i64 last = from + size - 1;
  if (c < from) return from - c;
  if (c > last) return c - last;
  return 0;
}

std::uint64_t saturating_square(i64 v) {
  const auto u = static_cast<std::uint64_t>(v < 0 ? -v : v);
  // The square of the largest 32-bit value still fits in 64 bits; anything above it saturates
  // instead of wrapping round to a small distance.
  if (u > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return u * u;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Where the card goes on one axis: inside the margin when it fits with it,
// inside the area when it fits at all, else at the area's start.
i64 keep_in(i64 v, i64 size, i64 from, i64 length, i64 margin) {
  // Each size test also guarantees that the lower bound does not exceed the upper one, as
  // std::clamp requires. For v 1900, size 360, length 1920 and margin 16 the range is 16 to 1544,
  // so the card goes to 1544.
  if (size + 2 * margin <= length) return std::clamp(v, from + margin, from + length - margin - size);
  if (size <= length) return std::clamp(v, from, from + length - size);
  return from;
}

}  // namespace

nlohmann::ordered_json to_json(const Card& card) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["headline"] = card.headline;
  // The key is present even without a detail, with null as its value.
  out["detail"] = card.detail ? nlohmann::ordered_json(*card.detail) : nlohmann::ordered_json(nullptr);
  out["fault"] = card.fault;
  out["row"] = card.row;
  return out;
}

double clamp_height(double height) {
  // Infinity gives the minimum here, not the maximum that clamping alone would give.
  if (!std::isfinite(height)) return MIN_HEIGHT;
  return std::clamp(height, MIN_HEIGHT, MAX_HEIGHT);
}

Decision decide(const DecideFacts& f) {
  // Being busy or having no notice outranks all else, so this branch is the only one that hides.
  if (!f.idle || !f.notice_row) return f.visible ? Decision::hide : Decision::leave;
  // Raised once per notice: shown or dismissed, it is left as it is.
  if (f.presented == f.notice_row) return Decision::leave;
  // Comes after the hide test: a hide-only pass can still put the card away but never raises one.
  if (f.hide_only) return Decision::leave;
  return Decision::raise;
}

Rect pill_rect(platform::Position window, platform::Size size, double scale, const std::optional<LogicalBox>& box) {
  const double s = positive_finite(scale) ? scale : 1.0;
  const Rect whole{window.x, window.y, size64(size.width), size64(size.height)};
  // The finite test covers each edge, since a NaN or infinite edge would round to a plausible but
  // meaningless pixel.
  if (box && std::isfinite(box->left) && std::isfinite(box->top) && std::isfinite(box->right) &&
      std::isfinite(box->bottom) && box->right - box->left > 0 && box->bottom - box->top > 0) {
    const Rect reported = cut(scaled_box(window, s, *box), whole);
    if (!empty(reported)) return reported;
  }
  // Goes through the same scaling and cutting as a reported box. A window of 100 by 50 pixels at
  // scale 1 ends before this box begins, so the whole window is used.
  const LogicalBox capsule{289, 78, 331, 118};
  const Rect resting = cut(scaled_box(window, s, capsule), whole);
  return empty(resting) ? whole : resting;
}

std::string_view side_words(Side side) {
  switch (side) {
    case Side::above: return "above the pill";
    case Side::below: return "below the pill";
    case Side::right: return "right of the pill";
    case Side::left: return "left of the pill";
    case Side::corner: return "in the corner, with no pill position";
  }
  return "";
}

std::optional<Plan> plan(const std::vector<platform::Monitor>& screens, std::optional<std::size_t> primary,
                         const std::optional<Rect>& pill, double height) {
  if (screens.empty()) return std::nullopt;
  i64 cx = 0;
  i64 cy = 0;
  std::size_t index = 0;
  if (pill) {
    cx = pill->x + pill->width / 2;
    cy = pill->y + pill->height / 2;
    std::uint64_t best = 0;
    // Picks the screen nearest to the pill's centre by squared distance, which is 0 when the
    // centre is on it. The comparison is strict, so the earlier screen wins a tie.
    for (std::size_t i = 0; i < screens.size(); ++i) {
      const platform::Monitor& m = screens[i];
      const i64 dx = outside(cx, m.position.x, size64(m.size.width));
      const i64 dy = outside(cy, m.position.y, size64(m.size.height));
      const std::uint64_t d = saturating_add(saturating_square(dx), saturating_square(dy));
      if (i == 0 || d < best) {
        best = d;
        index = i;
      }
    }
  } else if (primary && *primary < screens.size()) {
    index = *primary;
  }
  const platform::Monitor& screen = screens[index];
  Rect area{screen.work_position.x, screen.work_position.y, size64(screen.work_size.width),
            size64(screen.work_size.height)};
  // A screen that reports no work area is used in full.
  if (empty(area)) area = {screen.position.x, screen.position.y, size64(screen.size.width), size64(screen.size.height)};
  if (empty(area)) return std::nullopt;

  const double S = positive_finite(screen.scale) ? screen.scale : 1.0;
  const i64 w = std::max<i64>(1, round64(WIDTH * S));
  const i64 h = std::max<i64>(1, round64(clamp_height(height) * S));
  const i64 gap = round64(GAP * S);
  const i64 margin = round64(MARGIN * S);
  const i64 a_left = area.x, a_top = area.y, a_right = area.x + area.width, a_bottom = area.y + area.height;

  Plan out;
  out.scale = S;
  out.screen = index;
  out.screens = screens.size();
  i64 x = 0;
  i64 y = 0;
  if (pill) {
    const i64 p_left = pill->x, p_top = pill->y, p_right = pill->x + pill->width, p_bottom = pill->y + pill->height;
    // Each side's room: how far its test clears the area's edge (negative when short).
    const i64 above = (p_top - gap - h - margin) - a_top;
    const i64 below = a_bottom - (p_bottom + gap + h + margin);
    const i64 right = a_right - (p_right + gap + w + margin);
    const i64 left = (p_left - gap - w - margin) - a_left;
    Side side = Side::left;
    // The first side with enough room wins, in this fixed order. When all four are short, the
    // least short one is taken, ties following the same order, and keep_in then pulls the card
    // into the area, where it may cover the pill.
    if (above >= 0) side = Side::above;
    else if (below >= 0) side = Side::below;
    else if (right >= 0) side = Side::right;
    else if (left >= 0) side = Side::left;
    else if (above >= below && above >= right && above >= left) side = Side::above;
    else if (below >= left && below >= right) side = Side::below;
    else if (right >= left) side = Side::right;
    switch (side) {
      case Side::above: x = cx - w / 2, y = p_top - gap - h; break;
      case Side::below: x = cx - w / 2, y = p_bottom + gap; break;
      case Side::right: x = p_right + gap, y = cy - h / 2; break;
      default: x = p_left - gap - w, y = cy - h / 2; break;
    }
    out.side = side;
  } else {
    out.side = Side::corner;
    x = std::max(a_right - w - margin, a_left);
    y = std::max(a_bottom - h - margin, a_top);
  }
  // Also applied to a side that had room, because centring on the pill can push the card past an
  // edge on the other axis.
  out.x = to32(keep_in(x, w, a_left, area.width, margin));
  out.y = to32(keep_in(y, h, a_top, area.height, margin));
  out.width = to32(w);
  out.height = to32(h);
  return out;
}

}  // namespace zidivar_lib::failwin
