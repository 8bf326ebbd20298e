#include "lib/io_error.h"

#include <cstring>

namespace zidivar_lib {

std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    char buf[256];
    // The GNU strerror_r answers a pointer that may or may not be buf.
    const char* text = ::strerror_r(error.value(), buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

}  // namespace zidivar_lib
