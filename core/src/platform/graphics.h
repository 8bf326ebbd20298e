#pragma once
// What the machine offers to draw with.

namespace zidivar_lib::platform {

// Whether GL here can only be drawn in software: Mesa is told to, or no
// graphics processor is reachable (no DRM render node, no NVIDIA device).
// Compositing web pages through a software GL costs seconds before the first
// frame, where painting them on the processor takes a fraction of one.
bool gl_draws_in_software();

}  // namespace zidivar_lib::platform
