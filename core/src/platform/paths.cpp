#include "platform/paths.h"

#include <sys/stat.h>

#include <cstdlib>

namespace zidivar_lib::platform {

std::optional<std::filesystem::path> data_dir_from_environment() {
  // The XDG rules ignore a relative data home.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / bundle_identifier;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".local" / "share" / bundle_identifier;
  }
  return std::nullopt;
}

void restrict_folder(const std::filesystem::path& folder) { ::chmod(folder.c_str(), 0700); }

}  // namespace zidivar_lib::platform
