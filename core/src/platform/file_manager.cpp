#include "platform/file_manager.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "lib/log.h"
#include "lib/threads.h"

extern char** environ;

namespace zidivar_lib::platform {
namespace {

void reap_later(pid_t pid);
std::expected<pid_t, std::error_code> spawn_child(const std::string& program, const std::string& argument);

// How long an opener may take to say it found nothing; its failures come at
// once, while one that found a file manager may stay until that one closes.
constexpr auto opener_verdict_wait = std::chrono::seconds(3);

class LaunchCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "launch"; }
  std::string message(int value) const override {
    switch (static_cast<LaunchError>(value)) {
      case LaunchError::no_handler: return "no program on this computer is set to open folders";
      case LaunchError::opener_failed: return "the program that opens folders reported a failure";
    }
    return "the folder could not be opened";
  }
};

class DesktopFileManager final : public FileManager {
 public:
  explicit DesktopFileManager(std::string opener) : opener_(std::move(opener)) {}

  std::expected<void, std::error_code> show_folder(const std::filesystem::path& folder) override {
    // GLib's own errors may quote the address, which holds the user's folders;
    // they are dropped, and the opener gets its turn.
    if (gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
      const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
      g_free(uri);
      if (launched) return {};
    }
    auto child = spawn_child(opener_, folder.native());
    if (!child) return std::unexpected(child.error());
    const auto deadline = std::chrono::steady_clock::now() + opener_verdict_wait;
    int status = 0;
    for (;;) {
      const pid_t ended = ::waitpid(*child, &status, WNOHANG);
      if (ended == *child) break;
      if (ended < 0 && errno != EINTR) return {};  // reaped elsewhere: nothing more to learn
      if (std::chrono::steady_clock::now() >= deadline) {
        log::info("zidivar_lib",
                  "file manager: no default program answered, and {} is still running after {}s, so the folder is "
                  "taken as opening",
                  opener_, opener_verdict_wait.count());
        reap_later(*child);
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // xdg-open's 3 says no tool or handler for the address was found.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::unexpected(make_error_code(LaunchError::no_handler));
    return std::unexpected(make_error_code(LaunchError::opener_failed));
  }

 private:
  std::string opener_;
};

// Reaped when it ends, so it never lingers as a zombie; nobody waits for the result.
void reap_later(pid_t pid) {
  auto reaper = spawn_thread("zidivar-child-reaper", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  (void)reaper;
}

std::expected<pid_t, std::error_code> spawn_child(const std::string& program, const std::string& argument) {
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
  return pid;
}

}  // namespace

std::expected<void, std::error_code> spawn_detached(const std::string& program, const std::string& argument) {
  auto child = spawn_child(program, argument);
  if (!child) return std::unexpected(child.error());
  reap_later(*child);
  return {};
}

const std::error_category& launch_category() {
  static const LaunchCategory category;
  return category;
}

std::error_code make_error_code(LaunchError error) { return {static_cast<int>(error), launch_category()}; }

std::unique_ptr<FileManager> make_desktop_file_manager(std::string opener) {
  return std::make_unique<DesktopFileManager>(std::move(opener));
}

FileManager& desktop_file_manager() {
  static DesktopFileManager manager("xdg-open");
  return manager;
}

}  // namespace zidivar_lib::platform
