/*
 * Opens an X connection of its own in open_x11_pointer and hands it to X11Pointer, which asks the
 * server for the cursor's position at each call and closes the connection when destroyed.
 */
#include <X11/Xlib.h>

#include <cstdlib>

#include "platform/pointer.h"

namespace zidivar_lib::platform {
namespace {

class X11Pointer final : public PointerReader {
 public:
  explicit X11Pointer(Display* display) : display_(display) {}
  ~X11Pointer() override { XCloseDisplay(display_); }

  ShellResult<std::pair<double, double>> position() override {
    ::Window root_back = 0;
    ::Window child = 0;
    int root_x = 0;
    int root_y = 0;
    // XQueryPointer writes through each of these pointers, so they are passed although only the
    // root pair is returned.
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    // Root coordinates are the screen's own pixels, which are physical pixels.
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_back, &child, &root_x, &root_y, &win_x, &win_y,
                       &mask))
      return std::unexpected("the pointer is on another screen");
    return std::pair<double, double>{root_x, root_y};
  }

 private:
  Display* display_;
};

}  // namespace

std::expected<std::unique_ptr<PointerReader>, std::string> open_x11_pointer() {
  // A null name makes Xlib take the display from the DISPLAY variable.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected("no X display to read the cursor from");
  return std::make_unique<X11Pointer>(display);
}

}  // namespace zidivar_lib::platform
