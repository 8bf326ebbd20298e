#pragma once
// What the machine offers to draw with.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace zidivar_lib::platform {

// Whether GL here can only be drawn in software: Mesa is told to, or no
// graphics processor is reachable (no DRM render node, no NVIDIA device).
// Compositing web pages through a software GL costs seconds before the first
// frame, where painting them on the processor takes a fraction of one.
bool gl_draws_in_software();

// A variable set in this process's environment, and the value it got.
struct DrawingOverride {
  std::string name;
  std::string value;
};

// What keeps GTK and WebKit from opening a GL display at all when GL could
// only draw in software: merely opening one loads Mesa's software renderer
// and LLVM, about 50 MB of this process, for pages that are painted without
// GL anyway. `render_node` is the render node WebKit would otherwise find by
// asking GL; none makes it look for nothing. A variable already in the
// environment is the user's choice and is left out.
std::vector<DrawingOverride> software_drawing_overrides(const std::optional<std::string>& render_node,
                                                        bool (*is_set)(const char* name));

// Sets the overrides above when GL draws in software here. Call it before any
// thread starts: setting a variable races with threads that read one.
void draw_without_gl_when_software();

// The variables that call set, which programs started for the user (a
// browser, the file manager) must not inherit.
const std::vector<std::string>& drawing_variables_set();

// This process's environment without those variables, for posix_spawn.
std::vector<char*> environment_for_user_programs();

// A launch context that leaves those variables out; the caller unrefs it.
GAppLaunchContext* launch_context_for_user_programs();

}  // namespace zidivar_lib::platform
