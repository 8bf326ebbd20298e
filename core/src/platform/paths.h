#pragma once
// Where the program keeps its files: the per-user data folder named after the
// bundle identifier, under the XDG data home.
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace zidivar_lib::platform {

inline constexpr std::string_view bundle_identifier = "in.tovu.zidivar";

// $XDG_DATA_HOME/in.tovu.zidivar, else $HOME/.local/share/in.tovu.zidivar;
// nothing when neither variable gives an absolute folder.
std::optional<std::filesystem::path> data_dir_from_environment();

// The folders the program creates hold private text and voice: owner only.
// Creates `folder` and whatever of its parents is missing, and makes exactly
// the folders it created private. A folder that was already there keeps its
// mode: it may be the user's own, reached through a link.
std::error_code create_private_folders(const std::filesystem::path& folder);

}  // namespace zidivar_lib::platform
