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

namespace zidivar_lib {

// What was in front.
struct AppIdentity {
  enum class Kind { another_app, our_pill, our_window, taskbar, unknown };
  Kind kind = Kind::unknown;
  std::string name;          // another application
  std::uint64_t window = 0;  // one of this program's windows
};

// The window in front, kept for logs and reports.
struct WindowIdentity {
  enum class Kind : std::uint8_t { pill_top_level, inside_pill, our_window, other_app, nothing, not_recorded };
  Kind kind = Kind::not_recorded;
  std::optional<std::string> class_name;
  std::uint64_t window = 0;
  std::uint64_t top_level = 0;
};

// The delivery part of a dictation's capture snapshot.
struct DeliveryRouting {
  std::vector<std::pair<std::string, std::string>> rules;
  std::optional<std::string> profile;
  InjectMode method = InjectMode::paste;
  bool flatten = false;
  bool trailing_space = true;
  bool flag_a = false;
  bool flag_b = false;
  std::uint64_t session = 0;
};

// What a dictation keeps from the moment it opened.
struct CaptureSnapshot {
  DeliveryRouting routing;
  WindowIdentity window;
  AppIdentity app;
  std::uint64_t session = 0;
  bool terminal = false;
  bool strip_punctuation = false;
  bool breaks_undeliverable = false;
};

}  // namespace zidivar_lib

namespace zidivar_lib::inject {

inline constexpr std::string_view inject_target = "zidivar_lib::inject";

std::string_view inject_mode_log_word(InjectMode mode);      // "Paste", "Type"
std::string_view app_identity_word(AppIdentity::Kind kind);  // "another-app", ...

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
