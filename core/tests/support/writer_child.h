#pragma once
// Starts the helper that rewrites one file in a loop until it is killed
// (helpers/atomic_write_child.cpp), for the kill tests.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace zidivar_test {

// Waits until the helper's loop begins; -1 when it did not start. Another
// helper that signals its loop the same way may be named instead.
inline pid_t start_writer_child(const std::vector<std::string>& args,
                                const std::string& program = ZIDIVAR_ATOMIC_WRITE_CHILD) {
  std::vector<std::string> owned{program};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, owned[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char byte = 0;
  pollfd wait_for{ready[0], POLLIN, 0};
  const bool started = rc == 0 && ::poll(&wait_for, 1, 30000) == 1 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return started ? pid : -1;
}

}  // namespace zidivar_test
