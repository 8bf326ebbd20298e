#include "commands/registration.h"

#include "audio/mic_commands.h"
#include "commands/transform_commands.h"
#include "inject/clipboard.h"
#include "inject/routing.h"
#include "lib/build_identity.h"
#include "verdict/verdict.h"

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
  commands.add<"pick_app">(&pick_app, &pick_app_failed);

  // Text delivery: its two settings, the copy buttons and the delivery activity.
  commands.add<"set_inject_mode">([](CommandContext& c, std::string mode) { inject::set_inject_mode(c.state, mode); });
  commands.add<"set_trailing_space">([](CommandContext& c, bool enabled) { inject::set_trailing_space(c.state, enabled); });
  commands.add<"copy_to_clipboard">([](std::string text) { return inject::copy_to_clipboard(text); },
                                    [](std::string_view) -> std::expected<void, std::string> {
                                      return std::unexpected(std::string(command_failed_sentence));
                                    });
  commands.add<"get_delivery_activity">(&verdict::get_delivery_activity);
}

}  // namespace zidivar_lib::commands
