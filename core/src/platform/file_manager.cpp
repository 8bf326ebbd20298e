#include "platform/file_manager.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "lib/threads.h"

extern char** environ;

namespace zidivar_lib::platform {
namespace {

class DesktopFileManager final : public FileManager {
 public:
  std::expected<void, std::error_code> show_folder(const std::filesystem::path& folder) override {
    // GLib's own errors may quote the address, which holds the user's folders;
    // they are dropped, and xdg-open gets its turn.
    if (gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
      const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
      g_free(uri);
      if (launched) return {};
    }
    return spawn_detached("xdg-open", folder.native());
  }
};

}  // namespace

std::expected<void, std::error_code> spawn_detached(const std::string& program, const std::string& argument) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no blocked signals and the default SIGPIPE,
  // whatever this process's threads have set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string arg0 = program;
  std::string arg1 = argument;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));

  // Reaped when it ends, so it never lingers as a zombie; nobody waits for the result.
  auto reaper = spawn_thread("zidivar-child-reaper", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  (void)reaper;
  return {};
}

FileManager& desktop_file_manager() {
  static DesktopFileManager manager;
  return manager;
}

}  // namespace zidivar_lib::platform
