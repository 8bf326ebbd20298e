#pragma once
// How a dictation's text is handed to the application in front: the two
// delivery settings and their commands, the delivery choices a dictation keeps
// from its opening, the fallback for a dictation without them, the
// comparisons of application identities and the flattening of line breaks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app_state.h"
#include "lib/state_registry.h"
#include "session_open/capture.h"

namespace zidivar_lib {

using session_open::AppIdentity;
using session_open::DeliveryRouting;
using session_open::WindowIdentity;

}  // namespace zidivar_lib

namespace zidivar_lib::inject {

inline constexpr std::string_view inject_target = "zidivar_lib::inject";

std::string_view inject_mode_log_word(InjectMode mode);      // "Paste", "Type"

// The commands.
void set_inject_mode(StateRegistry& state, const std::string& mode);
void set_trailing_space(StateRegistry& state, bool enabled);

// The snapshot kept for an earlier dictation, when it is that session's.
std::optional<CaptureSnapshot> take_capture_snapshot(StateRegistry& state, std::uint64_t session);
// The global settings, for a dictation without a snapshot of its own.
DeliveryRouting fallback_routing(StateRegistry& state, std::uint64_t session);

enum class SameApp { yes, no, cannot_tell };
SameApp same_app_identity(const AppIdentity& a, const AppIdentity& b);

// A window reference: the identity and three optional numbers that name it.
struct WindowTarget {
  bool any_application = false;
  AppIdentity app;
  std::optional<std::uint64_t> window;
  std::optional<std::uint64_t> top_level;
  std::optional<std::uint64_t> process;
};
bool same_target_window(const WindowTarget& target, const WindowTarget& now, std::optional<std::uint64_t> expected_window);

std::string flatten_line_breaks(bool flatten, std::string_view text);

}  // namespace zidivar_lib::inject
