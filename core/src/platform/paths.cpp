/*
 * Finds the per-user data folder from the environment and creates folder chains, closing each
 * folder it makes to other users and leaving existing ones alone.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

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

namespace {

// Owner only, unless it is a symbolic link (never followed: its target is
// someone else's folder) or not this user's.
void restrict_folder(const std::filesystem::path& folder) {
  // One descriptor serves the checks and the mode change, so a path swapped in between cannot
  // redirect them.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) ::fchmod(fd, 0700);
  ::close(fd);
}

}  // namespace

std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  struct stat st{};
  // Deepest first: with only /a present, /a/b/c yields /a/b/c, then /a/b, so creation below runs
  // in reverse.
  for (std::filesystem::path at = folder; ::stat(at.c_str(), &st) != 0 && errno == ENOENT;) {
    missing.push_back(at);
    std::filesystem::path up = at.parent_path();
    if (up == at || up.empty()) break;
    at = std::move(up);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST, say from another process making the same folder, is tolerated and leaves its mode
    // alone.
    if (::mkdir(it->c_str(), 0700) == 0) {
      restrict_folder(*it);
    } else if (errno != EEXIST) {
      return {errno, std::system_category()};
    }
  }
  // A tolerated EEXIST may be a plain file, hence this check; a link to a directory passes.
  if (::stat(folder.c_str(), &st) != 0) return {errno, std::system_category()};
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace zidivar_lib::platform
