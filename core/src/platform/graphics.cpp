/*
 * Decides from the environment and the device nodes alone, without creating a GL context, whether
 * drawing would fall to software.
 */
#include "platform/graphics.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zidivar_lib::platform {

bool gl_draws_in_software() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && forced[0] != '\0' && std::string_view(forced) != "0") return true;
  std::error_code error;
  // A missing or unreadable /dev/dri sets error, which ends the loop and leaves the NVIDIA node to
  // decide.
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& node = it->path();
    if (node.filename().string().starts_with("renderD") && ::access(node.c_str(), R_OK | W_OK) == 0) return false;
  }
  return ::access("/dev/nvidiactl", R_OK | W_OK) != 0;
}

}  // namespace zidivar_lib::platform
