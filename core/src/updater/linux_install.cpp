#include "updater/linux_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/log.h"
#include "lib/read_file.h"

extern char** environ;

namespace zidivar_lib::updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view target = "zidivar_lib::updater";

fs::path beside(const fs::path& folder, std::string_view what) {
  return folder.parent_path() / ("." + folder.filename().string() + "-" + std::string(what));
}

std::string errno_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

// GNU tar, given an argument vector: no shell sees the paths.
std::optional<std::string> untar(const fs::path& archive, const fs::path& into) {
  const std::string a = archive.string(), d = into.string();
  std::vector<char*> argv = {const_cast<char*>("tar"), const_cast<char*>("-xzf"), const_cast<char*>(a.c_str()),
                             const_cast<char*>("-C"), const_cast<char*>(d.c_str()),
                             const_cast<char*>("--no-same-owner"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "tar", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "tar did not start: " + errno_text(spawned);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "tar could not be waited for: " + errno_text(errno);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("the archive did not unpack");
  return std::nullopt;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::optional<std::string> check_unpacked(const fs::path& staging, std::string_view version) {
  struct stat st{};
  const fs::path program = staging / release_program_name;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return std::string("the archive holds no program");
  // Without its library the new program could not start after the swap.
  const fs::path library = staging / release_library_name;
  if (::lstat(library.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string("the archive holds no program");
  auto marker = read_file(staging / release_marker_name, 4096);
  if (!marker) return std::string("the archive names no release");
  if (trimmed(*marker) != version) return std::string("the archive is a release of another version");
  return std::nullopt;
}

std::mutex pending_lock;
std::optional<InstalledRelease> pending;

}  // namespace

std::optional<fs::path> running_install_folder() {
  std::error_code e;
  const fs::path exe = fs::read_symlink("/proc/self/exe", e);
  if (e) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::string> install_location_problem(const fs::path& folder) {
  std::error_code e;
  if (!fs::is_regular_file(folder / release_marker_name, e))
    return std::string("the program's folder is not an unpacked release");
  if (::access(folder.c_str(), W_OK) != 0 || ::access(folder.parent_path().c_str(), W_OK) != 0)
    return std::string("the program's folder cannot be changed by this user");
  return std::nullopt;
}

std::optional<std::string> running_install_problem() {
  const auto folder = running_install_folder();
  if (!folder) return std::string("the program's folder could not be named");
  return install_location_problem(*folder);
}

SwapOps real_swap_ops() {
  return {
      [](const fs::path& a, const fs::path& b) {
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      },
      [](const fs::path& a, const fs::path& b) { return ::rename(a.c_str(), b.c_str()); },
  };
}

std::expected<InstalledRelease, std::string> install_release_archive(const fs::path& folder, std::string_view archive,
                                                                     std::string_view version, const SwapOps& ops) {
  const fs::path staging = beside(folder, "update-staging");
  const fs::path previous = beside(folder, "previous");
  const fs::path archive_file = beside(folder, "update.tar.gz");
  std::error_code e;
  // Leftovers of an attempt that was cut short carry our own names only.
  fs::remove_all(staging, e);
  fs::remove_all(previous, e);
  auto fail = [&](std::string why) -> std::expected<InstalledRelease, std::string> {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    fs::remove(archive_file, ignored);
    return std::unexpected(std::move(why));
  };
  {
    // Read once by tar and removed; no crash-safe write is needed for it.
    const int fd = ::open(archive_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail("the archive could not be written beside the install: " + errno_text(errno));
    std::size_t done = 0;
    while (done < archive.size()) {
      const ssize_t n = ::write(fd, archive.data() + done, archive.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int why = errno;
        ::close(fd);
        return fail("the archive could not be written beside the install: " + errno_text(why));
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail("the archive could not be written beside the install: " + errno_text(errno));
  }
  if (::mkdir(staging.c_str(), 0755) != 0) return fail("the staging folder could not be made: " + errno_text(errno));
  if (auto problem = untar(archive_file, staging)) return fail(*problem);
  fs::remove(archive_file, e);
  if (auto problem = check_unpacked(staging, version)) return fail(*problem);

  // One atomic exchange where the file system has it: there is no moment without an install.
  if (ops.exchange(staging, folder) == 0) {
    if (ops.rename(staging, previous) != 0) return InstalledRelease{folder, staging};
    return InstalledRelease{folder, previous};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail("the folders could not be swapped: " + errno_text(errno));
  if (ops.rename(folder, previous) != 0) return fail("the install could not be moved aside: " + errno_text(errno));
  if (ops.rename(staging, folder) != 0) {
    const int why = errno;
    if (ops.rename(previous, folder) != 0) {
      log::error(target, "update install: the old install could not be put back ({})", errno_text(errno));
    }
    return fail("the new release could not be moved in: " + errno_text(why));
  }
  return InstalledRelease{folder, previous};
}

bool restore_previous_install(const InstalledRelease& installed, const SwapOps& ops) {
  const fs::path failed = beside(installed.folder, "failed");
  std::error_code e;
  fs::remove_all(failed, e);
  if (ops.rename(installed.folder, failed) != 0) return false;
  if (ops.rename(installed.previous, installed.folder) != 0) {
    (void)ops.rename(failed, installed.folder);
    return false;
  }
  fs::remove_all(failed, e);
  return true;
}

void set_pending_restart(InstalledRelease installed) {
  std::lock_guard guard(pending_lock);
  pending = std::move(installed);
}

bool restart_pending() {
  std::lock_guard guard(pending_lock);
  return pending.has_value();
}

void exec_pending_restart() {
  std::optional<InstalledRelease> release;
  {
    std::lock_guard guard(pending_lock);
    release = pending;
  }
  if (!release) return;
  const std::string program = (release->folder / release_program_name).string();
  ::setenv(previous_install_variable, release->previous.c_str(), 1);
  log::info(target, "update install: starting the new version");
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), argv);
  const int why = errno;
  ::unsetenv(previous_install_variable);
  log::error(target, "update install: the new version did not start ({}); putting the old install back",
             errno_text(why));
  if (!restore_previous_install(*release)) log::error(target, "update install: the old install could not be put back");
}

void remove_previous_install() {
  const char* named = std::getenv(previous_install_variable);
  if (named == nullptr) return;
  const fs::path previous = named;
  ::unsetenv(previous_install_variable);
  const auto folder = running_install_folder();
  // Only the folder our own update put beside this install, never a path the environment made up.
  if (!folder || (previous != beside(*folder, "previous") && previous != beside(*folder, "update-staging"))) return;
  std::error_code e;
  const auto removed = fs::remove_all(previous, e);
  if (e) {
    log::warn(target, "update install: the replaced install could not be removed ({})", e.value());
  } else if (removed > 0) {
    log::info(target, "update install: removed the replaced install");
  }
}

}  // namespace zidivar_lib::updater
