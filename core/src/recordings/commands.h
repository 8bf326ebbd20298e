#pragma once
// The Save audio switch, what the clips use on disk, the clips that really
// exist, deleting one clip, and the recordings folder.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/dispatch.h"
#include "platform/file_manager.h"

namespace zidivar_lib::recordings {

inline constexpr std::string_view no_data_folder_open =
    "ZidiVar could not work out where it stores your data, so it cannot open the recordings folder";

void set_save_recordings(CommandContext& context, bool enabled);
nlohmann::ordered_json get_recordings_usage(CommandContext& context);
nlohmann::ordered_json get_history_recordings();
std::optional<std::string> delete_history_recording(CommandContext& context, std::string clip_id);
std::expected<void, std::string> open_recordings_dir(platform::FileManager& file_manager);

}  // namespace zidivar_lib::recordings
