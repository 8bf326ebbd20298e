#pragma once
// The capture snapshot: what a session fixed about its target when it opened
// (the application and window in front, how they were obtained, how the text
// is to be delivered and styled). Where the desktop cannot say what is in
// front, the application is unknown and the window "not recorded".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app_state.h"
#include "lib/state_registry.h"

namespace zidivar_lib {

namespace session_open {

struct AppIdentity {
  enum class Kind { another_app, our_pill, our_window, taskbar, unknown };
  Kind kind = Kind::unknown;
  std::string program;       // another_app: the program's name
  std::uint64_t window = 0;  // our_window: which of this program's windows
  bool operator==(const AppIdentity&) const = default;
};

// "another-app", "our-pill", "our-window", "taskbar", "unknown".
std::string_view kind_word(AppIdentity::Kind kind);

// The window in front, kept for logs and reports.
struct WindowIdentity {
  enum class Kind : std::uint8_t { pill_top_level, inside_pill, our_window, other_app, nothing, not_recorded };
  Kind kind = Kind::not_recorded;
  std::optional<std::string> class_name;
  std::uint64_t window = 0;
  std::uint64_t top_level = 0;
  bool operator==(const WindowIdentity&) const = default;
};

// One line for logs and reports: "not recorded" for a window the system did not name.
std::string describe_window_identity(const WindowIdentity& identity);

enum class TargetAim { observed, recovered, blind };
std::string_view aim_word(TargetAim aim);  // "Observed", "Recovered", "Blind"

struct ForegroundSnapshot {
  AppIdentity app;
  TargetAim aim = TargetAim::observed;
  std::uint64_t observation_count = 0;
};

// The session's application from what the system reports in front; the cache
// of the last external application is never written here.
ForegroundSnapshot last_external_app(const AppIdentity& reported);
// Keeps another application seen in front as the last external one, for a
// session that opens while the pill or the desktop's panel is in front.
void note_external_app(const AppIdentity& seen);

// The X server's numbers of the target window: the application's top-level
// window, the frame around it and its process, all three known.
struct WindowReference {
  std::uint64_t window = 0;
  std::uint64_t top_level = 0;
  std::uint64_t process = 0;
  bool operator==(const WindowReference&) const = default;
};

inline constexpr std::string_view terminals_profile = "Terminals";

struct TextStyle {
  bool terminal = false;
  bool strip_punctuation = false;
  bool typed = false;
};

// How a session's text goes out.
struct DeliveryRouting {
  InjectMode method = InjectMode::paste;
  bool trailing_space = true;
  bool flatten = false;
  std::optional<std::string> profile;
  std::vector<std::pair<std::string, std::string>> rules;  // nothing fills these
  bool flag_a = false;
  bool flag_b = false;
  std::uint64_t session_id = 0;
};

struct CaptureTarget {
  WindowIdentity window;
  AppIdentity app;
  std::uint64_t session_id = 0;
  std::uint64_t observation_count = 0;
  TargetAim aim = TargetAim::observed;
  std::optional<WindowReference> platform_window;  // only for an observed aim
};

struct StyledRouting {
  DeliveryRouting routing;
  TextStyle style;
};

// The terminal rule and the punctuation rule for the session's application.
StyledRouting session_text_style(const AppIdentity& app, InjectMode method, bool trailing_space, bool punctuation_on,
                                 const std::vector<std::string>& no_punctuation_apps);

}  // namespace session_open

struct CaptureSnapshot {
  session_open::DeliveryRouting routing;
  session_open::CaptureTarget target;
  session_open::TextStyle style;
};

}  // namespace zidivar_lib
