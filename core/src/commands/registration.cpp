#include "commands/registration.h"

#include "audio/mic_commands.h"
#include "lib/build_identity.h"

namespace zidivar_lib::commands {

void register_commands(Dispatcher& commands) {
  // Build identity and features: fixed at build time, answered at once.
  commands.add<"get_app_version">(&get_app_version);
  commands.add<"get_build_id">(&get_build_id);
  commands.add<"get_build_features">(&get_build_features);

  // Microphones.
  commands.add<"list_input_devices">([](CommandContext& c) { return audio::list_input_devices(c.state); },
                                     &audio::list_input_devices_failed);
  commands.add<"set_input_device">([](CommandContext& c, std::optional<std::string> name) {
    audio::set_input_device(c.state, std::move(name));
  });
}

}  // namespace zidivar_lib::commands
