#pragma once
// The commands of the pill page and the pill's settings. Those that change
// what the pill shows reply with the snapshot taken after their change.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "focus_diag/pill_gesture.h"
#include "lib/dispatch.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::pill {

inline constexpr std::string_view not_a_slot_action = "that is not an action the pill can carry \u2014 nothing was changed";

void set_pill_position(CommandContext& context, std::int32_t x, std::int32_t y);
void reset_pill_position(CommandContext& context);
void note_pill_gesture(focus_diag::PillGesture& gesture, std::string kind);
Json sync_pill(CommandContext& context, std::string renderer_id);
void pill_rendered(CommandContext& context, std::string renderer_id, std::uint64_t revision);
Json set_pill_pinned(CommandContext& context, bool pinned);
std::expected<Json, std::string> set_pill_slot(CommandContext& context, std::optional<std::string> action);
Json set_show_shortcut_on_pill(CommandContext& context, bool shown);
Json activate_pill_slot(CommandContext& context, std::uint64_t expected_pill_revision);

// Shared with the tray's rows of the same purpose.
Json apply_pill_pinned(platform::App& app, bool pinned);
void reset_pill_to_default_spot(platform::App& app);

}  // namespace zidivar_lib::pill
