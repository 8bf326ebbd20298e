#include "platform/graphics.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zidivar_lib::platform {
namespace {

std::vector<std::string>& variables_set() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

bool gl_draws_in_software() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && forced[0] != '\0' && std::string_view(forced) != "0") return true;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& node = it->path();
    if (node.filename().string().starts_with("renderD") && ::access(node.c_str(), R_OK | W_OK) == 0) return false;
  }
  return ::access("/dev/nvidiactl", R_OK | W_OK) != 0;
}

std::vector<DrawingOverride> shell_gl_overrides(bool software_only, bool (*is_set)(const char* name)) {
  if (!software_only) return {};
  // Any of these in the environment is the user's own choice of how to draw,
  // and the three below only work together: then none is set.
  constexpr const char* users_choices[] = {"GDK_GL",
                                           "WEBKIT_DISABLE_DMABUF_RENDERER",
                                           "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
                                           "__EGL_VENDOR_LIBRARY_FILENAMES",
                                           "__EGL_VENDOR_LIBRARY_DIRS"};
  if (std::ranges::any_of(users_choices, is_set)) return {};
  return {
      {"GDK_GL", "disable"},
      // Frames in shared memory: the window side then needs no GL to show them.
      {"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"},
      // A vendor list that names no driver, so the EGL display WebKit still
      // opens here to check the renderer loads none.
      {"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null"},
  };
}

void keep_gl_out_of_the_shell() {
  const auto in_environment = [](const char* name) { return std::getenv(name) != nullptr; };
  for (const DrawingOverride& o : shell_gl_overrides(gl_draws_in_software(), in_environment)) {
    if (::setenv(o.name.c_str(), o.value.c_str(), 0) == 0) variables_set().push_back(o.name);
  }
}

bool end_keeping_gl_out() {
  // They were added after the environment the program started with, so taking
  // them out moves none of its entries while another thread may read them.
  std::vector<std::string>& names = variables_set();
  const bool any = !names.empty();
  for (const std::string& name : names) ::unsetenv(name.c_str());
  names.clear();
  return any;
}

}  // namespace zidivar_lib::platform
