#pragma once
// A Wayland desktop whose compositor lends no virtual keyboard, as GNOME's
// and KDE's do not: weston on its headless backend, with XWayland beside it,
// in a runtime folder of its own. Weston starts XWayland when the first X
// client comes, on a display it names in its log.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/x_session.h"
#include "support/files.h"
#include "support/wait.h"

namespace zidivar_test {

class WestonSession {
 public:
  WestonSession(const std::filesystem::path& folder, const std::filesystem::path& runtime)
      : folder_(folder), runtime_(runtime) {
    const auto log = folder_ / "weston.log";
    std::filesystem::remove(log);
    socket_ = "wayland-weston";
    weston_ = Process({"weston", "--backend=headless-backend.so", "--xwayland", "--socket=" + socket_,
                       "--width=1280", "--height=800", "--idle-time=0", "--log=" + log.string()},
                      environment_with({{"XDG_RUNTIME_DIR", runtime_.string()},
                                        {"WAYLAND_DISPLAY", ""},
                                        {"DISPLAY", ""}}));
    if (!weston_.started()) return;
    constexpr std::string_view listening = "xserver listening on display ";
    if (!wait_until([&] {
          return std::filesystem::exists(runtime_ / socket_) && slurp(log).find(listening) != std::string::npos;
        })) {
      return;
    }
    const std::string text = slurp(log);
    const auto at = text.find(listening) + listening.size();
    x_display_ = text.substr(at, text.find_first_of("\r\n", at) - at);
    wayland_display_ = socket_;
  }

  bool ok() const { return !wayland_display_.empty() && !x_display_.empty(); }
  const std::string& x_display() const { return x_display_; }

  // A launch environment ("NAME=value" entries) moved onto this desktop: its
  // display variables replace those the environment had.
  std::vector<std::string> on_this_desktop(std::vector<std::string> launch) const {
    return replaced_in(std::move(launch), {{"XDG_RUNTIME_DIR", runtime_.string()},
                                           {"WAYLAND_DISPLAY", wayland_display_},
                                           {"DISPLAY", x_display_}});
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path runtime_;
  std::string socket_;
  Process weston_;
  std::string wayland_display_;
  std::string x_display_;
};

}  // namespace zidivar_test
