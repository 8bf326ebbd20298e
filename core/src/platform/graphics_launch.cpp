// Apart from the rest of graphics.cpp, which runs before the program library
// is loaded and so may not call GIO.
#include "platform/graphics.h"

namespace zidivar_lib::platform {

GAppLaunchContext* launch_context_for_user_programs() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : drawing_variables_set()) g_app_launch_context_unsetenv(context, name.c_str());
  return context;
}

}  // namespace zidivar_lib::platform
