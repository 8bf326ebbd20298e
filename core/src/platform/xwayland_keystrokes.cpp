// The X11 keystrokes on a Wayland desktop without a virtual keyboard, started
// only while an XWayland window has the keyboard.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/keystrokes.h"

namespace zidivar_lib::platform {
namespace {

class XWaylandOnlyKeystrokes final : public Keystrokes {
 public:
  XWaylandOnlyKeystrokes(std::shared_ptr<Keystrokes> keys, std::function<bool()> xwayland_in_front)
      : keys_(std::move(keys)), xwayland_in_front_(std::move(xwayland_in_front)) {}

  std::expected<std::unique_ptr<KeystrokeSession>, std::string> start() override {
    if (!xwayland_in_front_()) return std::unexpected(std::string(xwayland_only_text));
    return keys_->start();
  }
  void put_back_bindings(bool for_good) override { keys_->put_back_bindings(for_good); }

 private:
  std::shared_ptr<Keystrokes> keys_;
  std::function<bool()> xwayland_in_front_;
};

template <class T>
struct Freed {
  T* p;
  explicit Freed(T* reply) : p(reply) {}
  ~Freed() { std::free(p); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
};

// One question on a connection of its own: deliveries ask it rarely, from
// whichever thread delivers.
bool ask_xwayland(const std::optional<std::string>& display) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display ? display->c_str() : nullptr, &screen_number);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = screens.data->root;
  constexpr const char* name = "_NET_ACTIVE_WINDOW";
  Freed atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
                                   nullptr));
  std::optional<bool> named;
  if (atom.p != nullptr && atom.p->atom != XCB_ATOM_NONE) {
    Freed active(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom.p->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (active.p != nullptr && active.p->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(active.p) >= 4) {
      xcb_window_t window = XCB_WINDOW_NONE;
      std::memcpy(&window, xcb_get_property_value(active.p), sizeof window);
      named = window != XCB_WINDOW_NONE;
    }
  }
  if (!named) {
    // The compositors that keep no active window park the keyboard on none
    // (or on the root) while a Wayland window has it.
    Freed focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    named = focus.p != nullptr && focus.p->focus != XCB_WINDOW_NONE && focus.p->focus != XCB_INPUT_FOCUS_POINTER_ROOT &&
            focus.p->focus != root;
  }
  xcb_disconnect(c);
  return *named;
}

}  // namespace

std::shared_ptr<Keystrokes> make_xwayland_only_keystrokes(std::shared_ptr<Keystrokes> keys,
                                                          std::function<bool()> xwayland_in_front) {
  return std::make_shared<XWaylandOnlyKeystrokes>(std::move(keys), std::move(xwayland_in_front));
}

std::function<bool()> xwayland_window_in_front(std::optional<std::string> display) {
  return [display = std::move(display)] { return ask_xwayland(display); };
}

}  // namespace zidivar_lib::platform
