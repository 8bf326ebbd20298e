// Synthetic keystrokes through the Wayland virtual keyboard that wlroots
// compositors (sway, Hyprland) offer, on a connection opened for each
// delivery. The keyboard carries a keymap of our own: one key per keysym the
// delivery needs, added as characters come, so the user's layout (de, ru, a
// second group) never changes what a key types. Keys are only ever added
// while a session lasts: a target translates a press with the keymap it
// holds when the press arrives, so moving a keysym to another key mid-text
// could turn an earlier character into something else.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/keystrokes.h"
#include "transforms/unicode.h"
#include "wayland/virtual-keyboard-unstable-v1-client.h"

namespace zidivar_lib::platform {
namespace {

// xkb keycodes are evdev codes plus 8; the first key sits on evdev code 1.
constexpr std::uint32_t first_keycode = 9;
constexpr std::uint32_t last_keycode = 255;
constexpr std::uint32_t control_mask = 1u << 2;  // Control's place among xkb's real modifiers

// The wl_seat and the virtual keyboard manager of one connection.
struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (globals->seat == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (globals->manager == nullptr && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

// A connection with both globals bound, or the reason there is none.
class Connection {
 public:
  static std::expected<std::unique_ptr<Connection>, std::string> open(const std::optional<std::string>& name) {
    wl_display* display = wl_display_connect(name ? name->c_str() : nullptr);
    if (display == nullptr) return std::unexpected(std::string("no Wayland display could be opened for synthetic keystrokes"));
    auto connection = std::unique_ptr<Connection>(new Connection(display));
    wl_registry_add_listener(connection->registry_, &registry_listener, &connection->globals_);
    if (wl_display_roundtrip(display) < 0) return std::unexpected(std::string("the Wayland connection failed"));
    if (connection->globals_.manager == nullptr) {
      return std::unexpected(std::string("the Wayland compositor offers no virtual keyboard (zwp_virtual_keyboard_v1)"));
    }
    if (connection->globals_.seat == nullptr) return std::unexpected(std::string("the Wayland compositor has no seat"));
    return connection;
  }
  ~Connection() {
    if (globals_.manager != nullptr) zwp_virtual_keyboard_manager_v1_destroy(globals_.manager);
    if (globals_.seat != nullptr) wl_seat_destroy(globals_.seat);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
  }
  wl_display* display() const { return display_; }
  const Globals& globals() const { return globals_; }

 private:
  explicit Connection(wl_display* display) : display_(display), registry_(wl_display_get_registry(display)) {}
  wl_display* display_;
  wl_registry* registry_;
  Globals globals_;
};

class VirtualKeyboardSession final : public KeystrokeSession {
 public:
  explicit VirtualKeyboardSession(std::unique_ptr<Connection> connection)
      : connection_(std::move(connection)),
        keyboard_(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(connection_->globals().manager,
                                                                          connection_->globals().seat)),
        started_(std::chrono::steady_clock::now()) {}

  ~VirtualKeyboardSession() override {
    if (keymap_sent_) {
      for (std::uint32_t code : std::set<std::uint32_t>(held_)) (void)key(code, false);
      zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    }
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    wl_display_roundtrip(connection_->display());
  }

  std::expected<void, std::string> paste_modifier_down() override {
    auto code = keycode_of(XKB_KEY_Control_L);
    if (!code) return std::unexpected(code.error());
    if (auto down = key(*code, true); !down) return down;
    return modifiers(control_mask);
  }
  std::expected<void, std::string> paste_modifier_up() override {
    auto code = keycode_of(XKB_KEY_Control_L);
    if (!code) return std::unexpected(code.error());
    if (auto up = key(*code, false); !up) return up;
    return modifiers(0);
  }
  std::expected<void, std::string> click_paste_key() override {
    auto code = keycode_of(XKB_KEY_v);
    if (!code) return std::unexpected(code.error());
    if (auto down = key(*code, true); !down) return down;
    return key(*code, false);
  }

  std::expected<void, std::string> enter_text(std::string_view character) override {
    if (character.empty()) return {};
    const auto c = transforms::unicode::decode(character, 0);
    const xkb_keysym_t sym = keysym_of_character(c.cp);
    if (sym == XKB_KEY_NoSymbol) return std::unexpected(fmt::format("no key can carry the character U+{:04X}", static_cast<std::uint32_t>(c.cp)));
    auto code = keycode_of(sym);
    if (!code) return std::unexpected(code.error());
    if (auto down = key(*code, true); !down) return down;
    return key(*code, false);
  }

 private:
  // The key that carries `sym` in our keymap, adding it (and sending the
  // keymap again) when it is new.
  std::expected<std::uint32_t, std::string> keycode_of(xkb_keysym_t sym) {
    auto at = std::ranges::find(keysyms_, sym);
    if (at != keysyms_.end() && !keymap_sent_) {
      if (auto sent = send_keymap(); !sent) return std::unexpected(sent.error());
    }
    if (at == keysyms_.end()) {
      if (keysyms_.size() > last_keycode - first_keycode) {
        // Every key is used: start over, keeping the paste chord's keys.
        if (!held_.empty()) return std::unexpected(std::string("the virtual keyboard has no key left for this character"));
        std::erase_if(keysyms_, [](xkb_keysym_t k) { return k != XKB_KEY_Control_L && k != XKB_KEY_v; });
      }
      keysyms_.push_back(sym);
      if (auto sent = send_keymap(); !sent) return std::unexpected(sent.error());
      at = std::ranges::find(keysyms_, sym);
    }
    return first_keycode + static_cast<std::uint32_t>(at - keysyms_.begin());
  }

  std::string keymap_text() const {
    std::string codes;
    std::string symbols;
    std::string control;
    char name[64];
    for (std::size_t i = 0; i < keysyms_.size(); ++i) {
      const std::uint32_t code = first_keycode + static_cast<std::uint32_t>(i);
      codes += fmt::format("    <K{}> = {};\n", code, code);
      if (xkb_keysym_get_name(keysyms_[i], name, sizeof name) < 0) std::snprintf(name, sizeof name, "0x%x", keysyms_[i]);
      symbols += fmt::format("    key <K{}> {{ [ {} ] }};\n", code, name);
      if (keysyms_[i] == XKB_KEY_Control_L) control = fmt::format("    modifier_map Control {{ <K{}> }};\n", code);
    }
    return fmt::format(
        "xkb_keymap {{\n"
        "  xkb_keycodes \"zidivar\" {{\n    minimum = 8;\n    maximum = {};\n{}  }};\n"
        "  xkb_types \"zidivar\" {{ include \"complete\" }};\n"
        "  xkb_compatibility \"zidivar\" {{ include \"complete\" }};\n"
        "  xkb_symbols \"zidivar\" {{\n{}{}  }};\n"
        "}};\n",
        last_keycode, codes, symbols, control);
  }

  std::expected<void, std::string> send_keymap() {
    const std::string text = keymap_text();
    const int fd = ::memfd_create("zidivar-keymap", MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("no memory file for the keymap"));
    // The compositor maps the keymap with its terminating NUL.
    const bool written = ::write(fd, text.c_str(), text.size() + 1) == static_cast<ssize_t>(text.size() + 1);
    if (written) {
      zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                     static_cast<std::uint32_t>(text.size() + 1));
    }
    // The request carries its own copy of the descriptor.
    const bool sent = written && wl_display_roundtrip(connection_->display()) >= 0;
    ::close(fd);
    if (!sent) return std::unexpected(std::string("the Wayland compositor did not take the keymap"));
    keymap_sent_ = true;
    return {};
  }

  std::expected<void, std::string> key(std::uint32_t keycode, bool down) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    zwp_virtual_keyboard_v1_key(keyboard_, static_cast<std::uint32_t>(ms.count()), keycode - 8,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // Each key reaches the compositor before the next, as XSync does on X11.
    if (wl_display_roundtrip(connection_->display()) < 0) {
      return std::unexpected(std::string("the Wayland compositor refused the synthetic key event"));
    }
    if (down) {
      held_.insert(keycode);
    } else {
      held_.erase(keycode);
    }
    return {};
  }

  std::expected<void, std::string> modifiers(std::uint32_t depressed) {
    zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, 0, 0);
    if (wl_display_roundtrip(connection_->display()) < 0) {
      return std::unexpected(std::string("the Wayland compositor refused the modifier state"));
    }
    return {};
  }

  std::unique_ptr<Connection> connection_;
  zwp_virtual_keyboard_v1* keyboard_;
  std::chrono::steady_clock::time_point started_;
  std::vector<xkb_keysym_t> keysyms_{XKB_KEY_Control_L, XKB_KEY_v};
  std::set<std::uint32_t> held_;
  bool keymap_sent_ = false;
};

class VirtualKeyboardKeystrokes final : public Keystrokes {
 public:
  explicit VirtualKeyboardKeystrokes(std::optional<std::string> display) : display_(std::move(display)) {}

  // Its keymap is its own and goes with the session: nothing of the user's keyboard is ever bound.
  void put_back_bindings(bool) override {}
  std::expected<std::unique_ptr<KeystrokeSession>, std::string> start() override {
    auto connection = Connection::open(display_);
    if (!connection) return std::unexpected(connection.error());
    return std::make_unique<VirtualKeyboardSession>(std::move(*connection));
  }

 private:
  std::optional<std::string> display_;
};

}  // namespace

std::uint32_t keysym_of_character(char32_t cp) {
  switch (cp) {
    case '\n':
    case '\r': return XKB_KEY_Return;
    case '\t': return XKB_KEY_Tab;
    case '\b': return XKB_KEY_BackSpace;
    default: return xkb_utf32_to_keysym(cp);
  }
}

WaylandKeystrokeLayer wayland_keystroke_layer(bool virtual_keyboard, bool portal_keyboard, bool xwayland) {
  if (virtual_keyboard) return WaylandKeystrokeLayer::virtual_keyboard;
  if (portal_keyboard) return WaylandKeystrokeLayer::remote_desktop_portal;
  return xwayland ? WaylandKeystrokeLayer::xwayland_only : WaylandKeystrokeLayer::none;
}

std::expected<std::shared_ptr<Keystrokes>, std::string> open_wayland_keystrokes(std::optional<std::string> display) {
  // Asked once at assembly, so a compositor without the protocol is known from the start.
  if (auto probe = Connection::open(display); !probe) return std::unexpected(probe.error());
  return std::make_shared<VirtualKeyboardKeystrokes>(std::move(display));
}

}  // namespace zidivar_lib::platform
