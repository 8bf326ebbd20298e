/*
 * Settles which application a session is aimed at and how its text is delivered there.
 * note_external_app fills a process-wide cache with the last other application seen in front, and
 * last_external_app falls back on it when the pill or taskbar is reported, so recovery works only
 * if an application was noted earlier. Both hold the cache's mutex. session_text_style uses only
 * its arguments, and the remaining functions turn enum values and window identities into words for
 * logs.
 */
#include "session_open/capture.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include <cctype>

#include <fmt/format.h>

namespace zidivar_lib::session_open {
namespace {

// Terminal emulators by the file name of their program, or by the app id a
// Wayland desktop names them by where that differs (lower case): Ctrl+V is no
// paste in them, and a line break would run the line as a command.
constexpr std::array<std::string_view, 26> terminal_programs = {
    "gnome-terminal-server", "konsole",  "xterm",       "uxterm",         "urxvt",         "rxvt",
    "alacritty",             "kitty",    "wezterm-gui", "xfce4-terminal", "tilix",         "terminator",
    "foot",                  "st",       "lxterminal",  "mate-terminal",  "qterminal",     "terminology",
    "sakura",                "ptyxis",
    "org.gnome.terminal",    "org.kde.konsole", "org.wezfurlong.wezterm", "com.gexperts.tilix",
    "org.gnome.ptyxis",      "footclient"};

// The last application other than this program that was in front, kept each
// time the foreground is read and names one.
struct LastExternalApp {
  // Guards both fields below; hold it for every read or write of them.
  std::mutex mutex;
  std::optional<AppIdentity> app;
  // Goes up in last_external_app for observed reports, not when note_external_app stores an
  // application.
  std::uint64_t observation_count = 0;
};
LastExternalApp& last_external() {
  static LastExternalApp cache;
  return cache;
}

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values other than EOF, which plain char can produce for non-ASCII bytes.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string_view kind_word(AppIdentity::Kind kind) {
  switch (kind) {
    case AppIdentity::Kind::another_app: return "another-app";
    case AppIdentity::Kind::our_pill: return "our-pill";
    case AppIdentity::Kind::our_window: return "our-window";
    case AppIdentity::Kind::taskbar: return "taskbar";
    case AppIdentity::Kind::unknown: return "unknown";
  }
  return "unknown";
}

std::string describe_window_identity(const WindowIdentity& identity) {
  using Kind = WindowIdentity::Kind;
  // Indexed by the numeric value of WindowIdentity::Kind, so the entries must stay in the enum's
  // order and a new kind needs its own entry here.
  static constexpr std::array<std::string_view, 6> descriptions = {
      "the pill's own top-level window",
      "a child window INSIDE the pill (WebView2's browser view)",
      "another ZidiVar window (main, help or a note)",
      "a window belonging to another application",
      "nothing — no window had the foreground",
      "not recorded"};
  std::string out(descriptions[static_cast<std::size_t>(identity.kind)]);
  if (identity.kind == Kind::nothing || identity.kind == Kind::not_recorded) return out;
  if (identity.kind == Kind::other_app) {
    // Another application's class name is left out of the text even when class_name holds one.
    out += " [class withheld — not ours";
  } else {
    out += identity.class_name ? " [class " + *identity.class_name : std::string(" [class unavailable");
  }
  // The width of 10 includes the "0x" prefix, so window 42 prints as 0x0000002a.
  out += fmt::format(", hwnd {:#010x}", identity.window);
  if (identity.top_level != identity.window) out += fmt::format(", top-level {:#010x}", identity.top_level);
  return out + "]";
}

std::string_view aim_word(TargetAim aim) {
  switch (aim) {
    case TargetAim::observed: return "Observed";
    case TargetAim::recovered: return "Recovered";
    case TargetAim::blind: return "Blind";
  }
  return "Blind";
}

// Only the pill and the taskbar count as being in the way. A report of our_window or unknown is
// returned as it is with aim observed, and the cached application is not consulted.
ForegroundSnapshot last_external_app(const AppIdentity& reported) {
  LastExternalApp& cache = last_external();
  std::lock_guard guard(cache.mutex);
  if (reported.kind == AppIdentity::Kind::our_pill || reported.kind == AppIdentity::Kind::taskbar) {
    if (cache.app) return {*cache.app, TargetAim::recovered, cache.observation_count};
    return {AppIdentity{}, TargetAim::blind, cache.observation_count};
  }
  // Stops at the maximum instead of wrapping to 0, so the count never goes backwards.
  if (cache.observation_count != std::numeric_limits<std::uint64_t>::max()) ++cache.observation_count;
  return {reported, TargetAim::observed, cache.observation_count};
}

void note_external_app(const AppIdentity& seen) {
  if (seen.kind != AppIdentity::Kind::another_app) return;
  LastExternalApp& cache = last_external();
  std::lock_guard guard(cache.mutex);
  cache.app = seen;
}

// Terminal and punctuation rules apply only to another_app; for other kinds the program name stays
// empty and neither list is searched.
StyledRouting session_text_style(const AppIdentity& app, InjectMode method, bool trailing_space, bool punctuation_on,
                                 const std::vector<std::string>& no_punctuation_apps) {
  StyledRouting out;
  out.routing.method = method;
  out.routing.trailing_space = trailing_space;
  const bool named = app.kind == AppIdentity::Kind::another_app;
  const std::string program = named ? lower(app.program) : std::string();
  if (named && std::ranges::find(terminal_programs, program) != terminal_programs.end()) {
    out.routing.profile = std::string(terminals_profile);
    // Overrides the method the caller asked for: paste into "Kitty" becomes type, with line breaks
    // flattened.
    out.routing.method = InjectMode::type;
    out.routing.flatten = true;
    out.style.terminal = true;
  }
  // Punctuation switched off strips it for every application; switched on, it is stripped only for
  // programs in the list, compared without regard to case.
  if (!punctuation_on) {
    out.style.strip_punctuation = true;
  } else if (named) {
    out.style.strip_punctuation =
        std::ranges::any_of(no_punctuation_apps, [&](const std::string& entry) { return lower(entry) == program; });
  }
  // Must follow the terminal rule, which may have changed the method: a paste request for "kitty"
  // ends with typed true.
  out.style.typed = out.routing.method == InjectMode::type;
  return out;
}

}  // namespace zidivar_lib::session_open
