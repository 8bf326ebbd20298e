#pragma once
// What the machine offers to draw with.

#include <string>
#include <vector>

namespace zidivar_lib::platform {

// Whether GL here can only be drawn in software: Mesa is told to, or no
// graphics processor is reachable (no DRM render node, no NVIDIA device).
// Compositing web pages through a software GL costs seconds before the first
// frame, where painting them on the processor takes a fraction of one.
bool gl_draws_in_software();

// A variable this process sets for itself, and the value it gets.
struct DrawingOverride {
  std::string name;
  std::string value;
};

// What keeps GL out of the shell's own process: GTK probes GLX when the display
// opens and WebKit's window side opens an EGL display to learn how frames may
// reach it, and either alone loads Mesa's software renderer and LLVM, about
// 50 MB, into a process that draws nothing with GL. The web processes keep
// their GL (the overlays composite there, which clears each frame) and hand
// their frames over in shared memory. Nothing when GL is not software-only,
// or when the user already chose how to draw (`is_set` tells which variables
// are in the environment).
std::vector<DrawingOverride> shell_gl_overrides(bool software_only, bool (*is_set)(const char* name));

// Sets those variables. Call it before any thread starts: setting a variable
// races with threads that read the environment.
void keep_gl_out_of_the_shell();

// Takes the variables set above away again. GTK and WebKit read them once,
// while the toolkit and the web context are made; call this right after, before
// any web process or program for the user starts, so none inherits them.
// Answers whether any was set.
bool end_keeping_gl_out();

}  // namespace zidivar_lib::platform
