#pragma once
// The commands through which the Cleanup, Dictionary and Snippets pages read
// and replace the transform settings. Each setter changes the live state that
// the next dictation copies, saves the settings, logs one line and replies; a
// failed save still leaves the new value in effect. The lists are replaced
// whole, and only once the page has read the saved settings (WholeListTokenStore).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/whole_list_token_store.h"
#include "lib/dispatch.h"
#include "powermode/recent_apps.h"
#include "settings/state.h"
#include "transforms/config.h"
#include "transforms/config_json.h"

namespace zidivar_lib::commands {

inline constexpr std::string_view lists_not_loaded_sentence =
    "saved transform lists have not been loaded; save refused";
inline constexpr std::string_view picker_failed_sentence = "the file picker could not be opened";
inline constexpr std::string_view not_a_file_sentence = "that file cannot be added";

// The Words to recognise as stored: trimmed, at most 100, none longer than 64
// characters or holding a control character, one of each lower-cased form.
std::vector<std::string> clamp_vocabulary(const std::vector<std::string>& words);

// The no-punctuation programs as stored: each a lower-cased file name (a path
// gives its last part), at most 50, none longer than 128 characters or
// holding a control character, no two alike.
std::vector<std::string> clamp_app_list(const std::vector<std::string>& names);

struct TransformDefaults {
  std::vector<std::string> filler_words;
  std::vector<std::string> backtrack_triggers;
};
Json to_json(const TransformDefaults& defaults);

struct AppChoices {
  bool can_detect = false;
  std::vector<std::string> recent;
};
Json to_json(const AppChoices& choices);

void set_transform_flags(CommandContext& context, settings::TransformState& transforms, bool remove_fillers,
                         bool enable_backtrack);
std::expected<void, std::string> set_dictionary(CommandContext& context, WholeListTokenStore& guard,
                                                settings::TransformState& transforms,
                                                std::vector<transforms::DictionaryRule> rules);
std::expected<void, std::string> set_snippets(CommandContext& context, WholeListTokenStore& guard,
                                              settings::TransformState& transforms,
                                              std::vector<transforms::Snippet> snippets);
std::expected<void, std::string> set_filler_words(CommandContext& context, WholeListTokenStore& guard,
                                                  settings::TransformState& transforms,
                                                  std::vector<std::string> words);
std::expected<void, std::string> set_backtrack_triggers(CommandContext& context, WholeListTokenStore& guard,
                                                        settings::TransformState& transforms,
                                                        std::vector<std::string> triggers);
std::expected<std::vector<std::string>, std::string> set_vocabulary(CommandContext& context,
                                                                    WholeListTokenStore& guard,
                                                                    settings::TransformState& transforms,
                                                                    std::vector<std::string> words);
std::expected<std::vector<std::string>, std::string> set_no_punctuation_apps(CommandContext& context,
                                                                             WholeListTokenStore& guard,
                                                                             settings::NoPunctuationApps& apps,
                                                                             std::vector<std::string> names);
void set_spoken_punctuation(CommandContext& context, bool enabled);
void set_punctuation(CommandContext& context, bool enabled);
TransformDefaults get_transform_defaults();
// Whether the desktop says which program is in front, and the programs dictated into.
AppChoices get_app_choices(powermode::RecentApps& recent);

// Asks for one file with the system's dialog (on the blocking pool) and
// answers the program name it would add, or null on a cancel or a name that
// does not survive the cleaning. The page adds it with set_no_punctuation_apps.
std::expected<std::optional<std::string>, std::string> pick_app();
// Its answer when that work could not run.
std::expected<std::optional<std::string>, std::string> pick_app_failed(std::string_view why);

}  // namespace zidivar_lib::commands
