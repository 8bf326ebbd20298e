#pragma once
// System-wide chords: grab this chord, release it, and tell me when it is
// pressed or let go. The X11 backend grabs keys on the root window over its
// own connection and thread; a chord another program holds is refused as
// taken.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accelerator.h"

namespace zidivar_lib::platform {

enum class ShortcutState { pressed, released };

// The facility's refusals, as the user sentences quote them.
inline constexpr std::string_view chord_taken_text = "another program already uses this combination";
inline constexpr std::string_view chord_already_registered_text = "ZidiVar already uses this combination";
inline constexpr std::string_view chord_not_registered_text = "this combination is not registered";

class GlobalShortcuts {
 public:
  // Runs on the facility's event thread: one press per press, never per
  // auto-repeat, and the release of the chord's key.
  using Handler = std::function<void(const Chord&, ShortcutState)>;

  virtual ~GlobalShortcuts() = default;
  virtual std::expected<void, std::string> register_chord(const Chord& chord) = 0;
  virtual std::expected<void, std::string> unregister_chord(const Chord& chord) = 0;
  virtual bool is_registered(const Chord& chord) = 0;
  virtual void set_handler(Handler handler) = 0;
};

// The desktop portal's GlobalShortcuts (KDE Plasma, GNOME 48 and later,
// Hyprland), on a session-bus connection and a thread of its own. Each
// registered chord is bound as one shortcut of the program's session, the
// chord offered as the trigger the user may accept or change; the desktop
// owns the key from then on and says when it is pressed and let go, whatever
// window has the keyboard. An error when no portal offers the interface.
struct PortalShortcutsOptions {
  std::optional<std::string> bus_address;  // the session bus when none
  int answer_ms = 5000;                    // how long the session's creation may take
  // The trigger the desktop assigned to a chord, as it describes it
  // ("Ctrl+Shift+U"), each time it says: at the binding and on any change.
  std::function<void(const Chord&, const std::string&)> on_assigned;
};
std::expected<std::unique_ptr<GlobalShortcuts>, std::string> open_portal_shortcuts(PortalShortcutsOptions options = {});
// The chord in the trigger form the portal takes ("CTRL+SHIFT+u").
std::string portal_trigger(const Chord& chord);

// Opens its own connection to `display` (the environment's when none).
std::expected<std::unique_ptr<GlobalShortcuts>, std::string> open_x11_shortcuts(
    const std::optional<std::string>& display = std::nullopt);

}  // namespace zidivar_lib::platform
