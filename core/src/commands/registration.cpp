/*
 * Binds command names to the functions that answer them, in a single pass over the Dispatcher it
 * is given. The names are template arguments and so fixed at compile time, while the handlers are
 * plain functions or small lambdas that adapt one.
 */
#include "commands/registration.h"

#include "audio/mic_commands.h"
#include "commands/transform_commands.h"
#include "lib/build_identity.h"
#include "machine/commands.h"

namespace zidivar_lib::commands {

void register_commands(Dispatcher& commands) {
  // Build identity and features: fixed at build time, answered at once.
  commands.add<"get_app_version">(&get_app_version);
  commands.add<"get_build_id">(&get_build_id);
  commands.add<"get_build_features">(&get_build_features);

  // Dictation: the pill's buttons, the state query and the dictation settings.
  commands.add<"start_listening">(&machine::start_listening);
  // The quoted name is separate from the function's, as here: renaming the function leaves the
  // command's name alone.
  commands.add<"stop_listening">(&machine::stop_listening_command);
  commands.add<"cancel_listening">(&machine::cancel_listening_command);
  commands.add<"get_app_state">(&machine::get_app_state);
  commands.add<"set_dictation_mode">(&machine::set_dictation_mode);
  commands.add<"set_long_dictation_hold">(&machine::set_long_dictation_hold);
  commands.add<"set_continuous_listening">(&machine::set_continuous_listening);

  // Microphones.
  commands.add<"list_input_devices">([](CommandContext& c) { return audio::list_input_devices(c.state); },
                                     &audio::list_input_devices_failed);
  // The name is optional, so a call can carry none; it is moved on because the lambda has no
  // further use for it.
  commands.add<"set_input_device">([](CommandContext& c, std::optional<std::string> name) {
    audio::set_input_device(c.state, std::move(name));
  });

  // Transform settings: the Cleanup, Dictionary and Snippets pages.
  commands.add<"set_transform_flags">(&set_transform_flags);
  commands.add<"set_dictionary">(&set_dictionary);
  commands.add<"set_snippets">(&set_snippets);
  commands.add<"set_filler_words">(&set_filler_words);
  commands.add<"set_backtrack_triggers">(&set_backtrack_triggers);
  commands.add<"set_vocabulary">(&set_vocabulary);
  commands.add<"set_no_punctuation_apps">(&set_no_punctuation_apps);
  commands.add<"set_spoken_punctuation">(&set_spoken_punctuation);
  commands.add<"set_punctuation">(&set_punctuation);
  commands.add<"get_transform_defaults">(&get_transform_defaults);
  commands.add<"get_app_choices">(&get_app_choices);
  // Like list_input_devices, this one is registered with a failure handler of its own, while the
  // other transform commands pass a single function.
  commands.add<"pick_app">(&pick_app, &pick_app_failed);
}

}  // namespace zidivar_lib::commands
