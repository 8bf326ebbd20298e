#pragma once
// Stands in for the application shell until the windowed one is in place:
// it accepts the plugins and the configuration and ends at once, so start-up
// runs every step that exists.
#include "lib/startup.h"

namespace zidivar_lib::platform {

class StubShell final : public ShellBuilder {
 public:
  void add_plugin(Plugin) override {}
  void set_handlers(ShellHandlers) override {}
  std::expected<void, std::string> build(StateRegistry&, shell_config::ShellConfig) override { return {}; }
  int run_event_loop() override;
};

}  // namespace zidivar_lib::platform
