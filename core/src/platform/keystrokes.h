#pragma once
// Synthetic keystrokes as delivery needs them: the paste chord, pressed key by
// key so the caller controls the waits, and one character of text at a time.
// A session is started for each delivery; when it ends it releases any key it
// still holds and puts back every key it had to bind for a character. The real
// backends speak XTest, or on Wayland the compositor's virtual keyboard or the
// desktop portal's remote-desktop keyboard, each on a connection of its own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zidivar_lib::platform {

class KeystrokeSession {
 public:
  virtual ~KeystrokeSession() = default;  // releases every key still down, puts back what it bound
  // The paste chord's modifier (Control) and its key (V), by the keycodes the
  // current keyboard layout gives them.
  virtual std::expected<void, std::string> paste_modifier_down() = 0;
  virtual std::expected<void, std::string> click_paste_key() = 0;
  virtual std::expected<void, std::string> paste_modifier_up() = 0;
  // Enters one character (UTF-8): by a key of any layout group the keyboard
  // has, else on a spare key bound to it for this session.
  virtual std::expected<void, std::string> enter_text(std::string_view character) = 0;
  // The whole text the next enter_text calls will enter, in order, so keys
  // for characters the layout lacks can be bound ahead of their presses.
  virtual void will_enter(std::string_view text) { (void)text; }
  // After enter_text failed: true when the keyboard still works and only that
  // character was refused, so the rest of the text can go another way.
  virtual bool only_character_refused() const { return false; }
};

class Keystrokes {
 public:
  virtual ~Keystrokes() = default;
  // Fails, with the facility's own description, when synthetic input is not
  // possible (no display, or the server lacks the XTEST extension).
  virtual std::expected<std::unique_ptr<KeystrokeSession>, std::string> start() = 0;
  // Puts back the spare keys this program left bound to characters, in this
  // run or in an earlier one that was killed before it could: at start, and
  // at exit with `for_good`, after which no delivery still typing binds another.
  virtual void put_back_bindings(bool for_good) = 0;
};

// The XTest backend; no display name means $DISPLAY.
std::shared_ptr<Keystrokes> make_xtest_keystrokes(std::optional<std::string> display = std::nullopt);

// The Wayland virtual keyboard of wlroots compositors, with a keymap of its
// own so the user's layout does not matter; an error when the compositor
// offers none. No display name means $WAYLAND_DISPLAY.
std::expected<std::shared_ptr<Keystrokes>, std::string> open_wayland_keystrokes(
    std::optional<std::string> display = std::nullopt);

// The keysym that enters a character: the named one where there is one, else
// the Unicode keysym (0x01000000 + the code point); 0 for none.
std::uint32_t keysym_of_character(char32_t cp);

// The desktop portal's RemoteDesktop keyboard (GNOME, KDE Plasma), for a
// Wayland desktop whose compositor lends no virtual keyboard. Each delivery
// starts a remote-desktop session with the keyboard alone; the desktop asks
// the user once, and the restore token it then gives is kept in `token_file`
// so later sessions, in this run or the next, start without asking. An error
// when no portal offers the interface at version 2 (the first that keeps a
// grant) with a keyboard.
struct PortalKeystrokesOptions {
  std::optional<std::string> bus_address;  // the session bus when none
  std::filesystem::path token_file;        // none: every session asks
  int answer_ms = 5000;                    // how long the portal may take where it asks nobody
  int consent_ms = 120000;                 // how long the user may take to answer the desktop
};
std::expected<std::shared_ptr<Keystrokes>, std::string> open_portal_keystrokes(PortalKeystrokesOptions options);

// Said when the user declined the desktop's question or the desktop ended the
// session; the kept grant is dropped, so the next delivery asks again.
inline constexpr std::string_view keyboard_refused_text = "the desktop refused ZidiVar access to the keyboard";

// Which layer sends the keys on a Wayland desktop: the compositor's virtual
// keyboard where it lends one, else the portal's, else XTest where XWayland
// runs (reaching only its windows), else none.
enum class WaylandKeystrokeLayer : std::uint8_t { virtual_keyboard, remote_desktop_portal, xwayland_only, none };
WaylandKeystrokeLayer wayland_keystroke_layer(bool virtual_keyboard, bool portal_keyboard, bool xwayland);

// On a Wayland desktop that offers neither keyboard the X11 keys reach only
// programs that run through XWayland, and XTest takes them without error
// wherever the keyboard is. `keys` then starts a session only while
// `xwayland_in_front` says an XWayland window has the keyboard; otherwise it
// fails with `xwayland_only_text`, so a delivery into a Wayland window is
// told as failed rather than done.
std::shared_ptr<Keystrokes> make_xwayland_only_keystrokes(std::shared_ptr<Keystrokes> keys,
                                                          std::function<bool()> xwayland_in_front);
// Asks XWayland whether one of its windows has the keyboard: the compositor
// names it as the active window, or, where it keeps no such name, the X
// keyboard focus is on a window. No display name means $DISPLAY.
std::function<bool()> xwayland_window_in_front(std::optional<std::string> display = std::nullopt);

inline constexpr std::string_view xwayland_only_text =
    "this Wayland desktop lets ZidiVar send keys only to programs that run through XWayland, and a Wayland window "
    "has the keyboard";

}  // namespace zidivar_lib::platform
