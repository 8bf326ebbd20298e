#pragma once
// Where the notes folder is, seen from outside: changing it (which carries
// the notes shown so far into a new folder that holds none, and never touches
// the previous one) and showing it in the file manager.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/setting_commands.h"
#include "lib/state_registry.h"
#include "platform/file_manager.h"
#include "platform/shell.h"

namespace zidivar_lib::rorover {

inline constexpr std::string_view notes_dir_unusable = "notes_dir_unusable";
inline constexpr std::string_view notes_dir_is_app_data = "notes_dir_is_app_data";
inline constexpr std::string_view notes_dir_uncheckable = "notes_dir_uncheckable";
inline constexpr std::string_view notes_dir_picker_failed = "notes_dir_picker_failed";
inline constexpr std::string_view notes_dir_partial_copy = "notes_dir_partial_copy:";

// The move: `path` none or blank means the default folder; anything else must
// be an absolute path. Refuses with a code, never a sentence.
std::expected<commands::DataPaths, std::string> relocate_notes_vault(StateRegistry& state,
                                                                    const std::optional<std::string>& path);

std::expected<commands::DataPaths, std::string> set_notes_dir(StateRegistry& state, std::optional<std::string> path);
std::expected<commands::DataPaths, std::string> set_notes_dir_failed(std::string_view why);

// The folder picker, then the move; null when the user cancelled.
std::expected<std::optional<commands::DataPaths>, std::string> pick_notes_dir(StateRegistry& state,
                                                                             platform::App* app);
std::expected<std::optional<commands::DataPaths>, std::string> pick_notes_dir_failed(std::string_view why);

std::expected<void, std::string> open_notes_dir(StateRegistry& state,
                                                platform::FileManager& file_manager = platform::desktop_file_manager());
std::expected<void, std::string> open_notes_dir_failed(std::string_view why);

}  // namespace zidivar_lib::rorover
