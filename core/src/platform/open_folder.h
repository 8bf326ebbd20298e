#pragma once
// Shows a folder in the file manager for the open-folder commands.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_manager.h"

namespace zidivar_lib {

// `label` names the folder in the log: a fixed description or an elided path.
// The error is the caller's refusal text: "could not open file manager: {}".
std::expected<void, std::string> open_folder_in_file_manager(
    const std::filesystem::path& folder, std::string_view label,
    platform::FileManager& file_manager = platform::desktop_file_manager());

}  // namespace zidivar_lib
