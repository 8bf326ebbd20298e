#pragma once
// Waits on the window manager of a test's own display. Include after the
// fixture's headers: Xlib's None and Bool macros would break gtest's templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/gui/shell_fixture.h"

namespace zidivar_test {

// Whether the window manager has handled every event that reached it before
// this call, while the shell's main context keeps running: it answers a
// request for a fresh window's frame extents in the order its events came,
// so once that answer is there, what it does about an earlier map, click or
// drag has been done.
inline bool window_manager_caught_up(Display* display) {
  const ::Window root = DefaultRootWindow(display);
  const ::Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = probe;
  request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  request.xclient.format = 32;
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
  const bool answered = pump_until([&] {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool set = XGetWindowProperty(display, probe, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items,
                                        &after, &data) == Success &&
                     items == 4;
    if (data != nullptr) XFree(data);
    return set;
  });
  XDestroyWindow(display, probe);
  XFlush(display);
  return answered;
}

// Whether the X window is mapped and on the screen.
inline bool viewable(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace zidivar_test
