#include "platform/graphics.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

extern char** environ;

namespace zidivar_lib::platform {
namespace {

// The first render node this user may draw with, if any.
std::optional<std::string> usable_render_node() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& node = it->path();
    if (node.filename().string().starts_with("renderD") && ::access(node.c_str(), R_OK | W_OK) == 0) {
      return node.string();
    }
  }
  return std::nullopt;
}

std::vector<std::string>& variables_set() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

bool gl_draws_in_software() {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && forced[0] != '\0' && std::string_view(forced) != "0") return true;
  if (usable_render_node()) return false;
  return ::access("/dev/nvidiactl", R_OK | W_OK) != 0;
}

std::vector<DrawingOverride> software_drawing_overrides(const std::optional<std::string>& render_node,
                                                        bool (*is_set)(const char* name)) {
  // GTK probes GLX for its visuals when the display opens; WebKit's view asks
  // EGL for a render node and for buffer formats. Each of the three alone is
  // enough to load the driver.
  std::vector<DrawingOverride> all{
      {"GDK_GL", "disable"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // Any name that is no device stands for none: WebKit only asks GL when
      // the variable is empty.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", render_node.value_or("/dev/null")},
  };
  std::erase_if(all, [&](const DrawingOverride& o) { return is_set(o.name.c_str()); });
  return all;
}

void draw_without_gl_when_software() {
  if (!gl_draws_in_software()) return;
  const auto in_environment = [](const char* name) { return std::getenv(name) != nullptr; };
  for (const DrawingOverride& o : software_drawing_overrides(usable_render_node(), in_environment)) {
    if (::setenv(o.name.c_str(), o.value.c_str(), 0) == 0) variables_set().push_back(o.name);
  }
}

const std::vector<std::string>& drawing_variables_set() { return variables_set(); }

std::vector<char*> environment_for_user_programs() {
  std::vector<char*> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool ours = std::ranges::any_of(variables_set(), [&](const std::string& name) {
      return text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=';
    });
    if (!ours) out.push_back(*entry);
  }
  out.push_back(nullptr);
  return out;
}

}  // namespace zidivar_lib::platform
