// A second X client for the typing tests that reads its keys late, as a busy
// browser does: it sleeps, then takes every event that arrived meanwhile in
// one go and translates each press with the keymap Xlib holds by then. A
// keycode bound to another character before it read the press on it comes
// out as that other character. It answers window-manager pings in event
// order, as GTK and Chromium do. Each press is appended to the output file
// (written whole through a rename); "<output>.focused" appears once the window
// has the keyboard. With --keymap-after-batch it translates from a keymap of
// its own that it fetches anew only after the batch in which a change was
// announced, as Chromium does: a press that arrives with the change, before
// the client has answered a ping sent behind it, reads the key as it was.
//   lagging_keys --title T --out FILE [--lag MS] [--keymap-after-batch 1]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void write_whole(const std::string& path, const std::string& text) {
  const std::string staging = path + ".part";
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(staging.c_str(), path.c_str());
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The character of a keysym as the tests type them: Latin-1 and Unicode
// keysyms, Return; modifiers give nothing, anything else U+FFFD.
void append_keysym(std::string& out, KeySym sym) {
  if (sym >= XK_Shift_L && sym <= XK_Hyper_R) return;
  if (sym >= XK_ISO_Lock && sym <= XK_ISO_Last_Group_Lock) return;
  if (sym == XK_Return) return append_utf8(out, '\n');
  if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) return append_utf8(out, static_cast<char32_t>(sym));
  if ((sym & 0xff000000) == 0x01000000) return append_utf8(out, static_cast<char32_t>(sym & 0x00ffffff));
  append_utf8(out, 0xfffd);
}

// The keyboard's keysyms as the server has them now, by keycode.
struct Keymap {
  int min = 8, max = 255, per = 1;
  std::vector<KeySym> syms;
  void fetch(Display* display) {
    XDisplayKeycodes(display, &min, &max);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
    syms.assign(map, map + static_cast<std::ptrdiff_t>(max - min + 1) * per);
    XFree(map);
  }
  KeySym lookup(const XKeyEvent& key) const {
    if (static_cast<int>(key.keycode) < min || static_cast<int>(key.keycode) > max) return NoSymbol;
    const KeySym* row = &syms[static_cast<std::size_t>((key.keycode - min) * per)];
    const KeySym shifted = per > 1 ? row[1] : NoSymbol;
    return (key.state & ShiftMask) && shifted != NoSymbol ? shifted : row[0];
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string title = "lagging keys";
  std::string out_path;
  int lag_ms = 120;
  bool own_keymap = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
    if (std::strcmp(argv[i], "--out") == 0) out_path = argv[i + 1];
    if (std::strcmp(argv[i], "--lag") == 0) lag_ms = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--keymap-after-batch") == 0) own_keymap = std::atoi(argv[i + 1]) != 0;
  }
  if (out_path.empty()) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 3;
  const Window root = DefaultRootWindow(display);
  const Window window = XCreateSimpleWindow(display, root, 0, 0, 400, 60, 0, 0, 0xffffff);
  XStoreName(display, window, title.c_str());
  Atom protocols[] = {XInternAtom(display, "WM_DELETE_WINDOW", False), XInternAtom(display, "_NET_WM_PING", False)};
  XSetWMProtocols(display, window, protocols, 2);
  const Atom wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  XSelectInput(display, window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
  XMapWindow(display, window);
  write_whole(out_path, "");

  Keymap keymap;
  if (own_keymap) keymap.fetch(display);
  std::string typed;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(lag_ms));
    bool changed = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress) {
        char buffer[16];
        KeySym sym = NoSymbol;
        XLookupString(&event.xkey, buffer, sizeof buffer, &sym, nullptr);
        if (own_keymap) sym = keymap.lookup(event.xkey);
        append_keysym(typed, sym);
        changed = true;
      } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      } else if (event.type == FocusIn) {
        write_whole(out_path + ".focused", "");
      } else if (event.type == ClientMessage && event.xclient.message_type == wm_protocols &&
                 static_cast<Atom>(event.xclient.data.l[0]) == protocols[1]) {
        XEvent reply = event;
        reply.xclient.window = root;
        XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
        XFlush(display);
      } else if (event.type == DestroyNotify) {
        return 0;
      }
    }
    // After every batch, whether or not a notice of the change reached it.
    if (own_keymap) keymap.fetch(display);
    if (changed) write_whole(out_path, typed);
  }
}
