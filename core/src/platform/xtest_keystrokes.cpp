// Synthetic keystrokes through XTest, on a connection opened for each
// delivery by the delivering thread itself.
//
// A character is typed by a key that gives it in the active layout group;
// else by a key of another group, that group locked for the keystroke and
// unlocked after it (the press carries its group, so no later change can make
// the target read it differently); else on a spare keycode (one with no
// symbols) bound to it for this delivery. A target translates a press with
// the keymap it holds when it handles the press, not when the key went down:
// so within one delivery each distinct character gets a spare keycode of its
// own, and a spare keycode is bound again, or put back, only after the target
// has read every press sent so far (it answered a ping sent behind them, or,
// when it cannot be pinged, a settle passed). The characters still to come
// that need one are bound together, ahead of their presses, and the first of
// those presses waits until the target has taken the change: Chromium takes
// it only after the batch of events it came in. No keycode is bound either while
// a press sent after the last binding may be unread: Xlib refreshes its keymap
// lazily, at the first lookup after a change, and forgets any change whose
// notice arrives during that refresh, so the key keeps its old character in
// the target for good. The keycodes bound are named on the root window, so
// the next start puts back what a killed run left.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/keystrokes.h"
#include "transforms/unicode.h"

namespace zidivar_lib::platform {
namespace {

// The root window's property naming the keycodes this program has bound.
constexpr const char* marker_name = "_ZIDIVAR_BOUND_KEYCODES";
// What a target that cannot be pinged is given to read the presses sent so far.
constexpr auto read_settle = std::chrono::milliseconds(150);
// How long a target that can be pinged is given to answer; a busy one takes
// seconds. Once it has left a ping unanswered, the rest of the delivery asks
// it more briefly, so a hung window does not hold the typing for minutes.
constexpr auto ping_limit = std::chrono::milliseconds(3000);
constexpr auto unanswered_ping_limit = std::chrono::milliseconds(300);
// What a target that answered is given to end the batch of events it was
// reading, and take a keymap change that came in it, before a press follows.
constexpr auto batch_settle = std::chrono::milliseconds(30);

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

// One keycode bound by this program: what it carried before, what it carries now.
struct Binding {
  KeyCode code = 0;
  KeySym original = NoSymbol;
  KeySym bound = NoSymbol;
};

Atom marker_atom(Display* display) { return XInternAtom(display, marker_name, False); }

// The marker holds (keycode, original keysym, bound keysym) triples.
std::vector<Binding> read_marker(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Binding> out;
  if (XGetWindowProperty(display, DefaultRootWindow(display), marker_atom(display), 0, 3 * 256, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) != Success)
    return out;
  if (data != nullptr && type == XA_CARDINAL && format == 32) {
    const auto* words = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i + 2 < count; i += 3) {
      out.push_back({static_cast<KeyCode>(words[i]), static_cast<KeySym>(static_cast<unsigned long>(words[i + 1])),
                     static_cast<KeySym>(static_cast<unsigned long>(words[i + 2]))});
    }
  }
  if (data != nullptr) XFree(data);
  return out;
}

void write_marker(Display* display, const std::vector<Binding>& bindings) {
  const Window root = DefaultRootWindow(display);
  if (bindings.empty()) {
    XDeleteProperty(display, root, marker_atom(display));
    return;
  }
  std::vector<long> words;
  for (const Binding& b : bindings) {
    words.push_back(b.code);
    words.push_back(static_cast<long>(b.original));
    words.push_back(static_cast<long>(b.bound));
  }
  XChangeProperty(display, root, marker_atom(display), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(words.data()), static_cast<int>(words.size()));
}

int keysyms_per_keycode(Display* display) {
  int min = 8, max = 255, per = 1;
  XDisplayKeycodes(display, &min, &max);
  if (KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), 1, &per)) XFree(map);
  return std::max(per, 1);
}

void set_keysym(Display* display, KeyCode code, KeySym sym, int per) {
  std::vector<KeySym> syms(static_cast<std::size_t>(per), sym == NoSymbol ? NoSymbol : sym);
  XChangeKeyboardMapping(display, code, per, syms.data(), 1);
}

KeySym first_keysym(Display* display, KeyCode code) {
  int per = 0;
  KeySym* map = XGetKeyboardMapping(display, code, 1, &per);
  const KeySym sym = map != nullptr && per > 0 ? map[0] : NoSymbol;
  if (map != nullptr) XFree(map);
  return sym;
}

// Puts back the bindings that still carry what this program bound; the
// others have been changed by someone else since and are theirs now.
void put_back(Display* display, const std::vector<Binding>& bindings) {
  const int per = keysyms_per_keycode(display);
  for (const Binding& b : bindings) {
    if (first_keysym(display, b.code) == b.bound) set_keysym(display, b.code, b.original, per);
  }
}

// Asks the client owning the keyboard focus to answer a ping, which it does
// only after it has handled every event queued before it; false when it
// cannot be asked or did not answer in time. A connection of its own, so a
// window that closes meanwhile costs a failed reply, never an X error.
bool target_answered_ping(const std::optional<std::string>& display_name, std::chrono::milliseconds limit) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display_name ? display_name->c_str() : nullptr, &screen_number);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return false;
  }
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  };
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.rem > 0 ? screens.data->root : xcb_window_t{XCB_WINDOW_NONE};
  const xcb_atom_t protocols = atom("WM_PROTOCOLS");
  const xcb_atom_t ping = atom("_NET_WM_PING");

  // The top-level window around the focus that takes pings.
  xcb_window_t client = XCB_WINDOW_NONE;
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  xcb_window_t w = focus != nullptr ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
  std::free(focus);
  if (w == XCB_INPUT_FOCUS_POINTER_ROOT) w = XCB_WINDOW_NONE;
  while (w != XCB_WINDOW_NONE && w != root && client == XCB_WINDOW_NONE) {
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, protocols, XCB_ATOM_ATOM, 0, 32), nullptr);
    if (p != nullptr && p->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(p));
      const int n = xcb_get_property_value_length(p) / 4;
      if (std::find(atoms, atoms + n, ping) != atoms + n) client = w;
    }
    std::free(p);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    w = tree != nullptr ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
    std::free(tree);
  }
  if (client == XCB_WINDOW_NONE || ping == XCB_ATOM_NONE) {
    xcb_disconnect(c);
    return false;
  }
  // The answer goes to the root window for whoever listens there.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  static std::atomic<std::uint32_t> stamps{0x5a1d0000};
  const std::uint32_t stamp = ++stamps;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = client;
  message.type = protocols;
  message.data.data32[0] = ping;
  message.data.data32[1] = stamp;
  message.data.data32[2] = client;
  const bool sent = xcb_request_check(c, xcb_send_event_checked(c, 0, client, XCB_EVENT_MASK_NO_EVENT,
                                                               reinterpret_cast<const char*>(&message))) == nullptr;
  bool answered = false;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (sent && !answered && xcb_connection_has_error(c) == 0) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(event);
        answered = answered || (reply->type == protocols && reply->data.data32[0] == ping &&
                                reply->data.data32[1] == stamp);
      }
      std::free(event);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (answered || left.count() <= 0) break;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
  xcb_disconnect(c);
  return answered;
}

// Shared by the sessions of one display and by the put-back at start and
// exit: the marker is read, changed and written under it.
struct Shared {
  std::optional<std::string> display_name;
  std::mutex marker_mutex;
  bool closed = false;  // the program is ending: nothing is bound any more
};

class XTestSession final : public KeystrokeSession {
 public:
  XTestSession(Display* display, std::shared_ptr<Shared> shared) : display_(display), shared_(std::move(shared)) {
    load_keyboard();
  }
  ~XTestSession() override {
    for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    if (!bound_.empty()) {
      wait_for_target();
      std::lock_guard guard(shared_->marker_mutex);
      put_back(display_, bound_);
      auto marked = read_marker(display_);
      std::erase_if(marked, [&](const Binding& m) {
        return std::ranges::any_of(bound_, [&](const Binding& b) { return b.code == m.code; });
      });
      write_marker(display_, marked);
      XSync(display_, False);
    }
    if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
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
    return strike(*place);
  }

  void will_enter(std::string_view text) override {
    upcoming_.clear();
    for (std::size_t i = 0; i < text.size();) {
      const auto c = transforms::unicode::decode(text, i);
      upcoming_.push_back(keysym_of(c.cp));
      i += c.size;
    }
    next_ = 0;
  }

  std::expected<void, std::string> enter_text(std::string_view character) override {
    if (character.empty()) return {};
    const auto c = transforms::unicode::decode(character, 0);
    if (next_ < upcoming_.size()) ++next_;
    auto place = place_of(keysym_of(c.cp));
    if (!place) return std::unexpected(place.error());
    return strike(*place);
  }

 private:
  // A key to press, the modifier keys to hold around it, and the layout group
  // to lock for it (none: the active one).
  struct Place {
    KeyCode code = 0;
    std::vector<KeyCode> modifiers;
    std::optional<int> group;
  };

  void load_keyboard() {
    xkb_ = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
      group_ = state.group;
      locked_group_ = state.locked_group;
      locked_mods_ = state.locked_mods;
    }
    per_code_ = keysyms_per_keycode(display_);
    if (xkb_ == nullptr || xkb_->map == nullptr) return;
    for (int code = xkb_->max_key_code; code >= xkb_->min_key_code; --code) {
      groups_ = std::max(groups_, static_cast<int>(XkbKeyNumGroups(xkb_, code)));
      if (XkbKeyNumGroups(xkb_, code) == 0 && xkb_->map->modmap[code] == 0) spares_.push_back(static_cast<KeyCode>(code));
    }
    // Keycodes an earlier run left bound carry symbols and are not spare, so
    // nothing here takes them; the marker is still the one place they are named.
    for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code) {
      const unsigned mods = xkb_->map->modmap[code];
      if (mods == 0 || XkbKeyNumGroups(xkb_, code) == 0) continue;
      const KeySym sym = XkbKeySymEntry(xkb_, code, 0, 0);
      // Only keys that shift a level while held: never a lock, and never
      // Control, Alt or Super, which would make a shortcut of the character.
      const bool level_key = sym == XK_Shift_L || sym == XK_Shift_R || sym == XK_ISO_Level3_Shift ||
                             sym == XK_ISO_Level5_Shift;
      for (unsigned bit = 0; bit < 8; ++bit) {
        if (level_key && (mods & (1u << bit)) && !modifier_key_.contains(1u << bit))
          modifier_key_[1u << bit] = static_cast<KeyCode>(code);
      }
    }
  }

  // The modifier keys that give exactly `mods`; none when one of them has no key to hold.
  std::optional<std::vector<KeyCode>> keys_for(unsigned mods) const {
    std::vector<KeyCode> keys;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (!(mods & (1u << bit))) continue;
      auto it = modifier_key_.find(1u << bit);
      if (it == modifier_key_.end()) return std::nullopt;
      keys.push_back(it->second);
    }
    return keys;
  }

  // A key of the keyboard that gives `sym` in `group`, with the modifiers to hold.
  std::optional<Place> in_group(KeySym sym, int group) const {
    for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code) {
      if (group >= XkbKeyNumGroups(xkb_, code)) continue;
      XkbKeyTypePtr type = XkbKeyKeyType(xkb_, code, group);
      for (int level = 0; level < type->num_levels; ++level) {
        if (XkbKeySymEntry(xkb_, code, level, group) != sym) continue;
        std::vector<unsigned> masks;
        if (level == 0) masks.push_back(0);
        for (int i = 0; i < type->map_count; ++i) {
          if (type->map[i].active && type->map[i].level == level) masks.push_back(type->map[i].mods.mask);
        }
        for (unsigned mask : masks) {
          const unsigned pressed = mask & ~locked_mods_;
          auto keys = keys_for(pressed);
          if (!keys) continue;
          // What the target will read, the locked modifiers (Caps Lock, Num Lock) included.
          unsigned consumed = 0;
          KeySym gives = NoSymbol;
          if (XkbTranslateKeyCode(xkb_, static_cast<KeyCode>(code), XkbBuildCoreState(pressed | locked_mods_, group),
                                  &consumed, &gives) &&
              gives == sym)
            return Place{static_cast<KeyCode>(code), std::move(*keys),
                         group == group_ ? std::nullopt : std::optional<int>(group)};
        }
      }
    }
    return std::nullopt;
  }

  // The active group first, then the others, then a spare keycode.
  std::expected<Place, std::string> place_of(KeySym sym) {
    if (auto it = chunk_.find(sym); it != chunk_.end()) return Place{it->second, {}, std::nullopt};
    if (auto place = on_keyboard(sym)) return *place;
    return bind_spare(sym);
  }

  std::optional<Place> on_keyboard(KeySym sym) const {
    if (xkb_ == nullptr || xkb_->map == nullptr) return std::nullopt;
    if (auto place = in_group(sym, group_)) return place;
    for (int group = 0; group < groups_; ++group) {
      if (group == group_) continue;
      if (auto place = in_group(sym, group)) return place;
    }
    return std::nullopt;
  }

  std::expected<Place, std::string> bind_spare(KeySym sym) {
    auto free_spare = [&]() -> std::optional<KeyCode> {
      for (KeyCode code : spares_) {
        if (!std::ranges::any_of(chunk_, [&](const auto& entry) { return entry.second == code; })) return code;
      }
      return std::nullopt;
    };
    // A target still to read a press sent after the last binding may be
    // refreshing its keymap when the next one lands, and miss it.
    if (pressed_since_binding_) wait_for_target();
    auto spare = free_spare();
    if (!spare && !chunk_.empty()) {
      // Every spare keycode carries a character of this delivery: once the
      // target has read the presses on them they may carry others.
      if (binding_unread_) wait_for_target();
      chunk_.clear();
      spare = free_spare();
    }
    if (!spare) return std::unexpected("the keyboard has no spare key to type this character on");
    if (auto bound = bind(*spare, sym); !bound) return std::unexpected(bound.error());
    // The characters of the text still to come that need a spare keycode
    // are bound now too, while nothing is pressed on them, so no binding
    // changes while presses are on their way to the target.
    for (std::size_t i = next_; i < upcoming_.size(); ++i) {
      const KeySym later = upcoming_[i];
      if (chunk_.contains(later) || on_keyboard(later)) continue;
      auto free = free_spare();
      if (!free || !bind(*free, later)) break;
    }
    // A target that takes a keymap change only after the batch of events it
    // came in (Chromium) reads a press that joins that batch with the key as
    // it was: it must have answered, and then finished that batch.
    wait_for_target();
    std::this_thread::sleep_for(batch_settle);
    binding_unread_ = true;  // an Xlib client still refreshes at its next lookup
    return Place{*spare, {}, std::nullopt};
  }

  std::expected<void, std::string> bind(KeyCode code, KeySym sym) {
    {
      std::lock_guard guard(shared_->marker_mutex);
      if (shared_->closed) return std::unexpected("ZidiVar was closing");
      auto marked = read_marker(display_);
      std::erase_if(marked, [&](const Binding& m) { return m.code == code; });
      marked.push_back({code, NoSymbol, sym});
      write_marker(display_, marked);
      set_keysym(display_, code, sym, per_code_);
      XSync(display_, False);
    }
    std::erase_if(bound_, [&](const Binding& b) { return b.code == code; });
    bound_.push_back({code, NoSymbol, sym});
    chunk_[sym] = code;
    return {};
  }

  // Waits until the application with the keyboard has read every key event
  // sent so far.
  void wait_for_target() {
    XSync(display_, False);
    const bool answered = target_answered_ping(shared_->display_name, answering_ ? ping_limit : unanswered_ping_limit);
    if (!answered) std::this_thread::sleep_for(read_settle);
    answering_ = answered;
    binding_unread_ = false;
    pressed_since_binding_ = false;
  }

  std::expected<void, std::string> strike(const Place& place) {
    pressed_since_binding_ = pressed_since_binding_ || binding_unread_;
    if (place.group) {
      XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(*place.group));
      XSync(display_, False);
    }
    std::expected<void, std::string> result;
    std::size_t down = 0;
    for (; down < place.modifiers.size() && result; ++down) result = key(place.modifiers[down], true);
    if (result) {
      result = key(place.code, true);
      if (result) result = key(place.code, false);
    }
    while (down > 0) {
      auto up = key(place.modifiers[--down], false);
      if (result && !up) result = up;
    }
    if (place.group) {
      XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(locked_group_));
      XSync(display_, False);
    }
    return result;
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
  std::shared_ptr<Shared> shared_;
  XkbDescPtr xkb_ = nullptr;
  int group_ = 0, locked_group_ = 0, groups_ = 1;
  unsigned locked_mods_ = 0;
  int per_code_ = 1;
  std::map<unsigned, KeyCode> modifier_key_;  // a modifier bit → a key that sets it while held
  std::vector<KeyCode> spares_;               // keycodes with no symbols, highest first
  std::vector<KeySym> upcoming_;              // the text being entered, by keysym
  std::size_t next_ = 0;                      // the first of upcoming_ not entered yet
  std::map<KeySym, KeyCode> chunk_;           // characters bound since the target last read its keys
  std::vector<Binding> bound_;                // everything this session bound, to put back at its end
  std::set<KeyCode> held_;
  bool binding_unread_ = false;         // a keycode was bound since the target last read its keys
  bool pressed_since_binding_ = false;  // and a key went down after it
  bool answering_ = true;               // the target answered the last ping, or has not been asked
};

class XTestKeystrokes final : public Keystrokes {
 public:
  explicit XTestKeystrokes(std::optional<std::string> display) : shared_(std::make_shared<Shared>()) {
    shared_->display_name = std::move(display);
  }

  std::expected<std::unique_ptr<KeystrokeSession>, std::string> start() override {
    Display* display = open();
    if (display == nullptr) return std::unexpected("no X display could be opened for synthetic keystrokes");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(display);
      return std::unexpected("the X server does not offer the XTEST extension that synthetic keystrokes need");
    }
    return std::make_unique<XTestSession>(display, shared_);
  }

  void put_back_bindings(bool for_good) override {
    Display* display = open();
    if (display == nullptr) return;
    {
      std::lock_guard guard(shared_->marker_mutex);
      shared_->closed = shared_->closed || for_good;
      put_back(display, read_marker(display));
      write_marker(display, {});
      XSync(display, False);
    }
    XCloseDisplay(display);
  }

 private:
  Display* open() const { return XOpenDisplay(shared_->display_name ? shared_->display_name->c_str() : nullptr); }

  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::shared_ptr<Keystrokes> make_xtest_keystrokes(std::optional<std::string> display) {
  return std::make_shared<XTestKeystrokes>(std::move(display));
}

}  // namespace zidivar_lib::platform
