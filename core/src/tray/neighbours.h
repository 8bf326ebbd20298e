#pragma once
// What the tray reaches of owners assembled around it that it cannot name
// itself: the update on offer, the pill's pinned switch and spot, the notes
// window, the main window's remembered mode. Set-up installs them as their
// owners exist; an empty member offers no update, or logs that the row's
// owner is not part of this build.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::tray {

struct TrayNeighbours {
  // The offered update's version, or none when none is offered.
  std::function<std::optional<std::string>(platform::App&)> offered_version;
  std::function<void(platform::App&, bool pinned)> apply_pill_pinned;
  std::function<void(platform::App&)> reset_pill_to_default_spot;
  // Brings the notes window forward as it was; the error is the user sentence.
  std::function<std::expected<void, std::string>(platform::App&)> open_notes_window;
  // Remembers whether the main window is maximised, for the next start.
  std::function<void(platform::App&)> record_main_window_mode;
  explicit operator bool() const {
    return offered_version || apply_pill_pinned || reset_pill_to_default_spot || open_notes_window ||
           record_main_window_mode;
  }
};

void set_tray_neighbours(TrayNeighbours neighbours);
std::shared_ptr<const TrayNeighbours> tray_neighbours();

}  // namespace zidivar_lib::tray
