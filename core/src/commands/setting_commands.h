#pragma once
// The web UI's commands that read the settings or change one of subsystem
// 3's own settings, and the launch-at-login pair, which this platform
// answers for but cannot act on.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/whole_list_token_store.h"
#include "lib/app_state.h"
#include "lib/dispatch.h"

namespace zidivar_lib::commands {

// The reply of get_data_dir, in this order.
struct DataPaths {
  std::filesystem::path data_dir;
  std::filesystem::path notes_dir;     // the notes folder in force
  std::filesystem::path history_file;  // whether or not it exists
  std::filesystem::path models_dir;
};
Json to_json(const DataPaths& paths);

// The data folder (created when missing) and the paths the Data & storage
// card shows; the error is "could not resolve data dir: {}".
std::expected<DataPaths, std::string> resolve_data_paths(StateRegistry& state);

// Marks the transform lists as read, then the record as it is in force.
Json get_settings(CommandContext& context, WholeListTokenStore& lists);
void set_silence_ms(CommandContext& context, std::uint32_t ms);
void set_sounds_enabled(CommandContext& context, bool enabled);
void set_onboarding_seen(CommandContext& context, bool seen);
void set_main_window_text_focus(bool focused);
std::expected<DataPaths, std::string> get_data_dir(CommandContext& context);
std::expected<void, std::string> open_data_dir();
std::expected<void, std::string> open_data_dir_failed(std::string_view why);
std::optional<std::string> get_save_banner();

// True while a text field of the main window has the keyboard focus: the
// delivery gate lets a dictation type into the main window only then.
bool main_window_text_focus();

inline constexpr std::string_view launch_at_login_unsupported_line =
    "launch_at_login: this copy cannot register itself to start at sign-in";
// LaunchAtLoginOutcome: unsupported on this platform, whatever was asked.
Json set_launch_at_login(bool enabled);
// LaunchAtLoginState: the setting in force; no first-run registration runs here.
Json get_launch_at_login_state(LaunchAtLogin& launch);

}  // namespace zidivar_lib::commands
