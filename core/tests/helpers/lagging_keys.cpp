// A second X client for the typing tests that reads its keys late, as a busy
// browser does: it sleeps, then takes every event that arrived meanwhile in
// one go and translates each press with the keymap Xlib holds by then. A
// keycode bound to another character before it read the press on it comes
// out as that other character. It answers window-manager pings in event
// order, as GTK and Chromium do. Each press is appended to the output file
// (written whole through a rename); "<output>.focused" appears once the window
// has the keyboard.
//   lagging_keys --title T --out FILE [--lag MS]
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

}  // namespace

int main(int argc, char** argv) {
  std::string title = "lagging keys";
  std::string out_path;
  int lag_ms = 120;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
    if (std::strcmp(argv[i], "--out") == 0) out_path = argv[i + 1];
    if (std::strcmp(argv[i], "--lag") == 0) lag_ms = std::atoi(argv[i + 1]);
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
        append_keysym(typed, sym);
        changed = true;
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
    if (changed) write_whole(out_path, typed);
  }
}
