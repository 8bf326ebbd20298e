#pragma once
// The two commands through which the pill page tells the core what it draws
// and when it is being dragged.
#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/dispatch.h"
#include "passthrough/state.h"

namespace zidivar_lib::passthrough {

// One rectangle as the page sends it: {x, y, width, height}, JSON numbers.
struct HitBoxIn {
  double x = 0, y = 0, width = 0, height = 0;
};
std::expected<HitBoxIn, std::string> decode_json(const Json& value, std::type_identity<HitBoxIn>);

// Stores the page's rectangles, keeping one record per renderer and four records at most.
void store_hit_rects(PillHitRegion& region, const std::string& renderer_id, const std::vector<HitBoxIn>& rects);

void set_pill_hit_rect(PillHitRegion& region, std::string renderer_id, std::vector<HitBoxIn> rects);
// Main thread: on release also slides a pill dropped off every screen back onto one.
void set_pill_interacting(CommandContext& context, bool active);

}  // namespace zidivar_lib::passthrough
