#include "updater/linux_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// The first "tar" on PATH, looked up before any fork.
std::optional<std::string> tar_program() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      const std::string candidate = std::string(dir) + "/tar";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// GNU tar, given an argument vector: no shell sees the paths. Whatever the
// archive says of owners and modes, what it unpacks belongs to this user and
// has the modes a 022 umask allows: no member can make the install writable
// by others. The umask is set in the child alone, since the parent's threads
// share theirs.
std::optional<std::string> untar(const fs::path& archive, const fs::path& into) {
  const auto tar = tar_program();
  if (!tar) return "tar did not start: " + errno_text(ENOENT);
  const std::string a = archive.string(), d = into.string();
  std::vector<char*> argv = {const_cast<char*>("tar"),
                             const_cast<char*>("-xzf"),
                             const_cast<char*>(a.c_str()),
                             const_cast<char*>("-C"),
                             const_cast<char*>(d.c_str()),
                             const_cast<char*>("--no-same-owner"),
                             const_cast<char*>("--no-same-permissions"),
                             nullptr};
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return "tar did not start: " + errno_text(errno);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::umask(022);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(tar->c_str(), argv.data(), environ);
    ::_exit(127);
  }
  const int forked = errno;
  ::close(null);
  if (pid < 0) return "tar did not start: " + errno_text(forked);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "tar could not be waited for: " + errno_text(errno);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("the archive did not unpack");
  return std::nullopt;
}

// Behind the signature, a second line of defence: the unpacked tree holds
// only folders, plain files with one name each and links that stay inside
// it, none with a setuid, setgid or world-writable mode. A device, FIFO or
// socket, a hard link, or a link out of the folder (through which the new
// program would load its library from elsewhere) refuses the archive.
std::optional<std::string> check_tree(const fs::path& staging) {
  char resolved[PATH_MAX];
  if (::realpath(staging.c_str(), resolved) == nullptr) return std::string("the unpacked archive could not be checked");
  const std::string root = resolved;
  const auto inside = [&](const fs::path& path) {
    char where[PATH_MAX];
    if (::realpath(path.c_str(), where) == nullptr) return false;
    const std::string_view w = where;
    return w == root || (w.starts_with(root) && w[root.size()] == '/');
  };
  const auto bad_mode = [](mode_t mode) { return (mode & (S_ISUID | S_ISGID | S_IWOTH)) != 0; };
  struct stat st{};
  if (::lstat(staging.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string("the archive did not unpack");
  if (bad_mode(st.st_mode)) return std::string("the archive holds a file or folder with unsafe permissions");
  std::error_code e;
  for (fs::recursive_directory_iterator it(staging, fs::directory_options::none, e), end; !e && it != end;
       it.increment(e)) {
    const fs::path& path = it->path();
    if (::lstat(path.c_str(), &st) != 0) return std::string("the unpacked archive could not be checked");
    if (S_ISLNK(st.st_mode)) {
      // An absolute link names the staging folder, not the install it becomes:
      // after the swap it leads out of the release even if it stays inside now.
      std::error_code unread;
      if (fs::read_symlink(path, unread).is_absolute() || unread || !inside(path))
        return std::string("the archive holds a link that leads out of the release or nowhere");
      continue;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
      return std::string("the archive holds a device, FIFO or socket");
    if (S_ISREG(st.st_mode) && st.st_nlink != 1) return std::string("the archive holds a hard link");
    if (bad_mode(st.st_mode)) return std::string("the archive holds a file or folder with unsafe permissions");
  }
  if (e) return std::string("the unpacked archive could not be checked");
  return std::nullopt;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::optional<std::string> check_unpacked(const fs::path& staging, std::string_view version) {
  if (auto problem = check_tree(staging)) return problem;
  struct stat st{};
  const fs::path program = staging / release_program_name;
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return std::string("the archive holds no program");
  // Without its library the new program could not start after the swap.
  const fs::path library = staging / release_library_name;
  if (::lstat(library.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string("the archive holds no program");
  auto marker = read_file(staging / release_marker_name, 4096, Links::refuse);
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
