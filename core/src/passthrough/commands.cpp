/*
 * Takes the pill page's reports and turns them into state that the hit-test keeper polls from its
 * own thread. Rectangles are decoded from JSON, checked, reduced to a small set and stored under
 * the sending renderer's id. The drag flag is stored separately, and its release also puts the
 * pill and the failure window back in place. A report that fails a check is dropped whole, leaving
 * the earlier record in force.
 */
#include "passthrough/commands.h"

#include <algorithm>
#include <cmath>

#include "audio/state.h"
#include "failwin/window.h"
#include "lib/app_handle.h"
#include "lib/log.h"
#include "pill/geometry.h"
#include "platform/shell.h"

namespace zidivar_lib::passthrough {
namespace {

constexpr std::string_view target = "zidivar_lib::passthrough";

// Needed before the sign checks: NaN compares false with everything, so it would pass the test for
// negative coordinates, and an infinite width would pass as positive.
bool finite(const HitBoxIn& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

}  // namespace

std::expected<HitBoxIn, std::string> decode_json(const Json& value, std::type_identity<HitBoxIn>) {
  FieldReader fields(value, "struct HitBoxIn");
  HitBoxIn out;
  fields.field("x", out.x);
  fields.field("y", out.y);
  fields.field("width", out.width);
  fields.field("height", out.height);
  return fields.finish(out);
}

void store_hit_rects(PillHitRegion& region, const std::string& renderer_id, const std::vector<HitBoxIn>& rects) {
  if (!std::ranges::all_of(rects, finite)) {
    log::debug(target, "pill hit report ignored: a rectangle is not finite");
    return;
  }
  // A rectangle that starts left of or above the window is not something the page draws.
  if (std::ranges::any_of(rects, [](const HitBoxIn& r) { return r.x < 0 || r.y < 0; })) {
    log::debug(target, "pill hit report ignored: a rectangle has a negative coordinate");
    return;
  }
  std::vector<HitBox> kept;
  for (const HitBoxIn& r : rects) {
    // Unlike a bad coordinate, a zero or negative size drops just this rectangle and the rest of
    // the report still counts.
    if (r.width > 0 && r.height > 0) kept.push_back({r.x, r.y, r.width, r.height});
  }
  // An empty report never clears a stored one.
  if (kept.empty()) return;
  // Too many rectangles become their bounding box, gaps included: five 10 by 10 boxes at x 0, 20,
  // 40, 60 and 80 with y 0 turn into one box of 90 by 10.
  if (kept.size() > max_hit_rects) {
    double min_x = kept.front().x, min_y = kept.front().y;
    double max_x = min_x + kept.front().width, max_y = min_y + kept.front().height;
    for (const HitBox& r : kept) {
      min_x = std::min(min_x, r.x);
      min_y = std::min(min_y, r.y);
      max_x = std::max(max_x, r.x + r.width);
      max_y = std::max(max_y, r.y + r.height);
    }
    kept = {HitBox{min_x, min_y, max_x - min_x, max_y - min_y}};
  }
  region.with([&](std::deque<HitRecord>& records) {
    // Removing the old record and appending the new one keeps the deque ordered by latest report,
    // so what falls off the front is the renderer that has been silent longest.
    std::erase_if(records, [&](const HitRecord& r) { return r.renderer_id == renderer_id; });
    records.push_back(HitRecord{renderer_id, std::move(kept)});
    while (records.size() > max_hit_records) records.pop_front();
  });
}

void set_pill_hit_rect(PillHitRegion& region, std::string renderer_id, std::vector<HitBoxIn> rects) {
  store_hit_rects(region, renderer_id, rects);
}

void set_pill_interacting(CommandContext& context, bool active) {
  log::debug("zidivar_lib::commands", "pill_interacting = {}", active);
  // Stored ahead of the early returns, because the keeper reads this flag even when there is no
  // window to move.
  context.state.state<audio::PillInteraction>().store(active);
  if (active) return;
  auto* handle = context.state.try_state<AppHandle>();
  if (handle == nullptr) return;
  platform::App& app = *handle->app;
  platform::Window* overlay = app.window("overlay");
  if (overlay == nullptr) return;
  auto position = overlay->outer_position();
  if (!position) return;
  const double scale = overlay->scale_factor().value_or(1.0);
  auto monitors = app.available_monitors();
  if (!monitors) return;
  if (const auto moved = pill::slide_back(*position, scale, *monitors)) {
    if (auto done = overlay->set_position(*moved); !done)
      log::warn("zidivar_lib", "overlay: could not slide the pill back onto a screen: {}", done.error());
  }
  // Runs whether or not the pill had to slide, since the drag itself may have left the failure
  // window behind.
  failwin::move_failure_window_with_pill(app);
}

}  // namespace zidivar_lib::passthrough
