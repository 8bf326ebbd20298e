#pragma once
// A private X display for tests that need a window manager or a display of
// their own: Xvfb (telling its number through a pipe), optionally openbox on
// it, and helpers to run other X clients. Every process is started with an
// argument vector and ended by its pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

extern char** environ;

// The few Xlib calls the session needs, declared as Xlib declares them, so
// this header does not bring Xlib's macros (None, Bool) into gtest's way.
extern "C" {
struct _XDisplay;
_XDisplay* XOpenDisplay(const char*);
unsigned long XInternAtom(_XDisplay*, const char*, int);
unsigned long XGetSelectionOwner(_XDisplay*, unsigned long);
int XCloseDisplay(_XDisplay*);
}

namespace zidivar_test {

// A launch environment ("NAME=value" entries) with some variables replaced.
inline std::vector<std::string> replaced_in(std::vector<std::string> launch,
                                            const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (std::string& entry : launch) {
    bool replaced = false;
    for (const auto& [name, _] : changes) replaced = replaced || entry.starts_with(name + "=");
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
  return env;
}

// The environment of this process with some variables replaced.
inline std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return replaced_in(std::move(env), changes);
}

class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  }
  Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }
  Process& operator=(Process&& other) noexcept {
    stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
    return *this;
  }
  ~Process() { stop(); }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status once it ended by itself; nothing while it runs.
  std::optional<int> poll() {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
    return status_;
  }
  // Waits (the limit stretched by the machine's scale) for it to end by itself.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    return ended_by(std::chrono::steady_clock::now() + scaled(limit));
  }
  std::optional<int> ended_by(std::chrono::steady_clock::time_point end) {
    while (!poll() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return poll();
  }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_for(std::chrono::seconds(3))) {
      ::kill(pid_, SIGKILL);
      wait_for(std::chrono::seconds(3));
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class XSession {
 public:
  // Starts Xvfb on a free display; with `window_manager`, openbox too.
  explicit XSession(bool window_manager) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // No reset when the last client leaves: a client still connecting then
    // (the next launch of a test, while the last one's processes end) would be cut off.
    server_ = Process({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1280x800x24", "-nolisten",
                       "tcp", "-noreset"},
                      environment_with({}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string number;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipe_fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    if (window_manager) {
      wm_ = Process({"openbox", "--sm-disable"}, environment_with({{"DISPLAY", display_}}));
    }
  }
  const std::string& display() const { return display_; }
  bool ok() const { return !display_.empty(); }

  // Whether the window manager has taken the display over (it names its
  // check window on the root); windows mapped before that race its start.
  bool window_manager_ready(std::chrono::milliseconds limit = generous()) {
    return wait_until([&] {
      auto root = output_of({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
      return root && root->find("window id") != std::string::npos;
    }, limit);
  }

  // Runs an X client to its end (at most `limit`), answering what it printed;
  // nothing when it failed or did not end in time.
  std::optional<std::string> output_of(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit = generous()) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    Process client(argv, environment_with({{"DISPLAY", display_}}), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    std::string out;
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    std::optional<int> status;
    for (;;) {
      char buffer[4096];
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(pipe_fds[0]);
    status = client.ended_by(end);
    if (!status || *status != 0) return std::nullopt;
    return out;
  }

  // Starts the compositing manager and waits until it has taken the screen
  // (it owns the _NET_WM_CM_S0 selection): a window drawn before that is
  // not composited, and its transparent parts are black.
  Process start_compositor() {
    Process compositor = start({"xcompmgr"});
    _XDisplay* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) return compositor;
    const unsigned long selection = XInternAtom(display, "_NET_WM_CM_S0", 0);
    wait_until([&] { return XGetSelectionOwner(display, selection) != 0 || compositor.poll().has_value(); });
    XCloseDisplay(display);
    return compositor;
  }

  // Starts an X client that keeps running; it ends with the returned process.
  Process start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    auto changes = env;
    changes.emplace_back("DISPLAY", display_);
    return Process(argv, environment_with(changes));
  }

  // Makes the visible window of that title the active one, as a click on it
  // would (or, with "windowfocus", gives it the keyboard); false when none came
  // within `limit`. xdotool's search dies of a BadWindow error when some other
  // window vanishes while it looks (a program's short-lived helper windows),
  // so a failed search is tried again.
  bool activate(const std::string& title, std::chrono::milliseconds limit = generous(),
                const std::string& verb = "windowactivate") {
    return searched_again(limit, [&](std::chrono::milliseconds left) {
      return run({"xdotool", "search", "--sync", "--onlyvisible", "--name", title, verb, "--sync"}, left) == 0;
    });
  }
  bool focus(const std::string& title, std::chrono::milliseconds limit = generous()) {
    return activate(title, limit, "windowfocus");
  }
  // Every window of that title (only the visible ones when asked), from one
  // search that ran to its end, searched again as `activate` does; empty
  // when none came within `limit`. A search cut short by a vanished window
  // would answer only part of the list, or none of it.
  std::vector<std::uint64_t> windows_of(const std::string& title, bool only_visible = true,
                                        std::chrono::milliseconds limit = generous()) {
    std::vector<std::uint64_t> windows;
    searched_again(limit, [&](std::chrono::milliseconds left) {
      std::vector<std::string> argv = {"xdotool", "search"};
      if (only_visible) argv.push_back("--onlyvisible");
      argv.insert(argv.end(), {"--name", title});
      const auto found = output_of(argv, left);
      if (!found) return false;
      for (std::size_t at = 0; at < found->size();) {
        const std::size_t end = std::min(found->find('\n', at), found->size());
        if (end > at) windows.push_back(std::stoull(found->substr(at, end - at)));
        at = end + 1;
      }
      return !windows.empty();
    });
    return windows;
  }
  // The first visible window of that title; 0 when none came within `limit`.
  std::uint64_t window_of(const std::string& title, std::chrono::milliseconds limit = generous()) {
    const auto windows = windows_of(title, true, limit);
    return windows.empty() ? 0 : windows.front();
  }

  // Runs an X client to its end (at most `limit`), answering its status.
  std::optional<int> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = generous()) {
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Process client(argv, environment_with({{"DISPLAY", display_}}), &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    return client.wait_for(limit);
  }

 private:
  // Runs `search` (given the time left, already stretched) until it succeeds
  // or the stretched `limit` passes.
  template <typename Search>
  static bool searched_again(std::chrono::milliseconds limit, Search search) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return false;
      if (search(std::chrono::duration_cast<std::chrono::milliseconds>(left / time_scale()))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  Process server_;
  Process wm_;
  std::string display_;
};

}  // namespace zidivar_test
