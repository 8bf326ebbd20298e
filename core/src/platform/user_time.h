#pragma once
// The X server time of the user's last key or click that this program saw,
// for window managers that judge a request for the focus by it.
#include <cstdint>

namespace zidivar_lib::platform {

// Keeps the newest time given; X timestamps only move forward within a run.
void note_user_event_time(std::uint32_t time);
// 0 until a time was noted.
std::uint32_t last_user_event_time();

}  // namespace zidivar_lib::platform
