#pragma once
// A second X client for tests: it types with XTest on its own connection, as
// a user at the keyboard would, and grabs chords for itself to provoke
// BadAccess. Include it after gtest: Xlib's None and Bool macros would break
// gtest's templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

namespace zidivar_test {

// Every keycode's keysyms, as `xmodmap -pke` lists them; empty without a display.
inline std::vector<std::vector<KeySym>> keyboard_mapping(const std::string& name) {
  std::vector<std::vector<KeySym>> out;
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return out;
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  for (int code = 0; code <= max - min; ++code) out.emplace_back(map + code * per, map + (code + 1) * per);
  XFree(map);
  XCloseDisplay(display);
  return out;
}

// Other programs' windows can vanish between a search and a read of them,
// and Xlib's default answer to the BadWindow that follows is to end the test
// process. With this handler the read fails instead, and the window reads as
// gone; call it before a test's own connection reads windows it did not make.
inline void tolerate_vanished_windows() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

class OtherClient {
 public:
  explicit OtherClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~OtherClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  bool ok() const { return display_ != nullptr; }

  void key(KeySym sym, bool press) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), press ? True : False, CurrentTime);
    XSync(display_, False);
  }
  // Presses the chord, holds its key through two repeats, lets everything go.
  void press_chord(const std::vector<KeySym>& modifiers, KeySym key_sym) {
    for (KeySym m : modifiers) key(m, true);
    key(key_sym, true);
    key(key_sym, true);
    key(key_sym, true);
    key(key_sym, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) key(*it, false);
  }
  void hold(KeySym sym, unsigned mask) {
    XGrabKey(display_, XKeysymToKeycode(display_, sym), mask, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

}  // namespace zidivar_test
