#pragma once
// The cursor's place on the screen, read on a display connection of the
// reader's own, so a thread that polls it never goes through the main loop.
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "platform/shell.h"

namespace zidivar_lib::platform {

class PointerReader {
 public:
  virtual ~PointerReader() = default;
  // Physical pixels on the whole screen. One thread at a time.
  virtual ShellResult<std::pair<double, double>> position() = 0;
};

// X11: its own connection to the display the program runs on.
std::expected<std::unique_ptr<PointerReader>, std::string> open_x11_pointer();

}  // namespace zidivar_lib::platform
