// Synthetic keystrokes through XTest, on a connection opened for each
// delivery by the delivering thread itself. A character the layout has no key
// for is typed on a spare keycode remapped to it. Remapped keycodes are never
// put back: a target translates a key press with the keymap it fetches when
// it handles the press, so undoing the remap early could turn the character
// into something else; a keycode no physical key sends costs nothing mapped.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "platform/keystrokes.h"
#include "transforms/unicode.h"

namespace zidivar_lib::platform {
namespace {

// Keycodes this process remapped, least recently used first; shared by every
// session so a busy run of characters reuses the oldest one last.
struct Remapped {
  std::mutex mutex;
  std::deque<KeyCode> order;
};
Remapped& remapped() {
  static Remapped r;
  return r;
}

KeySym keysym_of(char32_t cp) {
  switch (cp) {
    case '\n':
    case '\r': return XK_Return;
    case '\t': return XK_Tab;
    case '\b': return XK_BackSpace;
    default: break;
  }
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return static_cast<KeySym>(cp);
  return static_cast<KeySym>(0x01000000 | cp);
}

class XTestSession final : public KeystrokeSession {
 public:
  explicit XTestSession(Display* display) : display_(display) { load_keymap(); }
  ~XTestSession() override {
    for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  std::expected<void, std::string> paste_modifier_down() override {
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    if (control == 0) return std::unexpected("the keyboard layout has no Control key");
    return key(control, true);
  }
  std::expected<void, std::string> paste_modifier_up() override {
    return key(XKeysymToKeycode(display_, XK_Control_L), false);
  }
  std::expected<void, std::string> click_paste_key() override {
    auto place = place_of(XK_v);
    if (!place) return std::unexpected(place.error());
    if (auto down = key(place->code, true); !down) return down;
    return key(place->code, false);
  }

  std::expected<void, std::string> enter_text(std::string_view character) override {
    if (character.empty()) return {};
    const auto c = transforms::unicode::decode(character, 0);
    auto place = place_of(keysym_of(c.cp));
    if (!place) return std::unexpected(place.error());
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    if (place->shifted) {
      if (shift == 0) return std::unexpected("the keyboard layout has no Shift key");
      if (auto down = key(shift, true); !down) return down;
    }
    auto pressed = key(place->code, true);
    if (pressed) pressed = key(place->code, false);
    if (place->shifted) {
      auto up = key(shift, false);
      if (pressed && !up) return up;
    }
    return pressed;
  }

 private:
  struct Place {
    KeyCode code;
    bool shifted;
  };

  void load_keymap() {
    XDisplayKeycodes(display_, &min_code_, &max_code_);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code_), max_code_ - min_code_ + 1, &per);
    per_code_ = per;
    keymap_.assign(map, map + static_cast<std::size_t>((max_code_ - min_code_ + 1) * per));
    XFree(map);
    XkbStateRec state{};
    group_ = XkbGetState(display_, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  }

  KeySym at(int code, int index) const {
    if (index >= per_code_) return NoSymbol;
    return keymap_[static_cast<std::size_t>((code - min_code_) * per_code_ + index)];
  }

  // The key that gives `sym` in the active group, with or without Shift, else
  // a spare keycode remapped to it.
  std::expected<Place, std::string> place_of(KeySym sym) {
    if (group_ < 2) {
      for (int code = min_code_; code <= max_code_; ++code) {
        if (at(code, 2 * group_) == sym) return Place{static_cast<KeyCode>(code), false};
      }
      for (int code = min_code_; code <= max_code_; ++code) {
        if (at(code, 2 * group_ + 1) == sym) return Place{static_cast<KeyCode>(code), true};
      }
    }
    return remap(sym);
  }

  std::expected<Place, std::string> remap(KeySym sym) {
    Remapped& r = remapped();
    std::lock_guard guard(r.mutex);
    KeyCode spare = 0;
    for (int code = max_code_; code >= min_code_ && spare == 0; --code) {
      bool empty = true;
      for (int i = 0; i < per_code_ && empty; ++i) empty = at(code, i) == NoSymbol;
      if (empty) spare = static_cast<KeyCode>(code);
    }
    if (spare == 0 && !r.order.empty()) spare = r.order.front();
    if (spare == 0) return std::unexpected("the keyboard has no spare key to type this character on");
    std::erase(r.order, spare);
    r.order.push_back(spare);
    std::vector<KeySym> syms(static_cast<std::size_t>(per_code_), sym);
    XChangeKeyboardMapping(display_, spare, per_code_, syms.data(), 1);
    XSync(display_, False);
    std::copy(syms.begin(), syms.end(), keymap_.begin() + (spare - min_code_) * per_code_);
    return Place{spare, false};
  }

  std::expected<void, std::string> key(KeyCode code, bool down) {
    if (code == 0) return std::unexpected("no keycode for the key");
    if (!XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime)) {
      return std::unexpected("the X server refused the synthetic key event");
    }
    XSync(display_, False);
    if (down) {
      held_.insert(code);
    } else {
      held_.erase(code);
    }
    return {};
  }

  Display* display_;
  int min_code_ = 8, max_code_ = 255, per_code_ = 1;
  int group_ = 0;
  std::vector<KeySym> keymap_;
  std::set<KeyCode> held_;
};

class XTestKeystrokes final : public Keystrokes {
 public:
  explicit XTestKeystrokes(std::optional<std::string> display) : display_(std::move(display)) {}

  std::expected<std::unique_ptr<KeystrokeSession>, std::string> start() override {
    Display* display = XOpenDisplay(display_ ? display_->c_str() : nullptr);
    if (display == nullptr) return std::unexpected("no X display could be opened for synthetic keystrokes");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(display);
      return std::unexpected("the X server does not offer the XTEST extension that synthetic keystrokes need");
    }
    return std::make_unique<XTestSession>(display);
  }

 private:
  std::optional<std::string> display_;
};

}  // namespace

std::shared_ptr<Keystrokes> make_xtest_keystrokes(std::optional<std::string> display) {
  return std::make_shared<XTestKeystrokes>(std::move(display));
}

}  // namespace zidivar_lib::platform
