#pragma once
// The running application, registered by the set-up hook for the commands
// that act on windows, events or the main thread.
#include <string_view>

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib {

struct AppHandle {
  static constexpr std::string_view type_name = "zidivar_lib::AppHandle";
  explicit AppHandle(platform::App& running) : app(&running) {}
  platform::App* app;
};

}  // namespace zidivar_lib
