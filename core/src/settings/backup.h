#pragma once
// Timestamped copies of the settings file, made before a save overwrites a
// file that holds real settings, and pruned to the newest few. A copy holds
// the file's bytes exactly as the save read them.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/io_error.h"

namespace zidivar_lib::settings {

// Older copies kept beside the one just made.
inline constexpr std::size_t kept_older_backups = 5;

// "<stem>.<time>[-<counter>].bak.json" in the settings file's folder; no
// suffix for counter 0.
std::filesystem::path backup_file_name(const std::filesystem::path& settings_file, std::string_view time_text,
                                       unsigned counter);

// UTC now as "%Y%m%dT%H%M%S%3fZ".
std::string backup_time_text();

struct BackupCopy {
  std::string key;  // oldest sorts first
  std::filesystem::path path;
};

// The recognised copies among `names` (the folder's entries), oldest first,
// leaving out `leave_out`.
std::vector<BackupCopy> list_settings_backups(const std::filesystem::path& folder,
                                              const std::vector<std::string>& names, std::string_view stem,
                                              const std::filesystem::path& leave_out);

// True for a name the backups of "settings.json" take, so the staging sweep
// knows their half-written copies as its own.
bool is_settings_backup_name(std::string_view name);

// Writes a copy of `bytes` beside the settings file and prunes older ones;
// answers the copy's path. `time_text` is the copy's time (now when empty).
std::expected<std::filesystem::path, IoError> settings_backup(const std::filesystem::path& settings_file,
                                                              std::string_view bytes,
                                                              std::string_view time_text = {});

}  // namespace zidivar_lib::settings
