#include "commands/registration.h"

#include "audio/mic_commands.h"
#include "commands/quick_settings.h"
#include "commands/setting_commands.h"
#include "commands/shortcut_commands.h"
#include "commands/transform_commands.h"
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
    audio::set_input_device(c.state, std::move(name),
                            {.apply_selected_mic = [&c](std::optional<std::string> chosen) {
                              apply_selected_mic(c.state, std::move(chosen));
                            }});
  });

  // Settings: the record, the save banner, subsystem 3's own switches and the data folder.
  commands.add<"get_settings">(&get_settings);
  commands.add<"get_save_banner">(&get_save_banner);
  commands.add<"get_data_dir">(&get_data_dir);
  commands.add<"open_data_dir">(&open_data_dir, &open_data_dir_failed);
  commands.add<"set_silence_ms">(&set_silence_ms);
  commands.add<"set_sounds_enabled">(&set_sounds_enabled);
  commands.add<"set_onboarding_seen">(&set_onboarding_seen);
  commands.add<"set_main_window_text_focus">(&set_main_window_text_focus);
  commands.add<"set_launch_at_login">(&set_launch_at_login);
  commands.add<"get_launch_at_login_state">(&get_launch_at_login_state);

  // The two system-wide chords.
  commands.add<"set_shortcut">(&set_shortcut);
  commands.add<"set_open_window_shortcut">(&set_open_window_shortcut);
  commands.add<"get_open_window_shortcut_active">(&get_open_window_shortcut_active);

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
}

}  // namespace zidivar_lib::commands
