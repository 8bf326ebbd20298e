/*
 * Checks that one copy of the program runs per folder, and that later launches reach it. A claim
 * either takes the lock and listens on a Unix socket, or hands its arguments to the copy that
 * does; a trigger only sends and never claims. Each test works in a temporary folder of its own,
 * so claims meet only within a test. The result of a claim owns the guard, and must stay in scope
 * for as long as that copy is meant to be running.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace zidivar_lib::platform {
namespace {

using zidivar_test::TempDir;

// Collects the launches a running copy is told of. The callback keeps a pointer to this object, so
// tests declare it before the claim and it is destroyed after it.
struct Launches {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<LaunchMessage> seen;
  auto callback() {
    return [this](LaunchMessage launch) {
      // The claiming thread is still waiting for its answer when this runs, so the call comes from
      // another thread and the list needs the lock.
      std::lock_guard guard(mutex);
      seen.push_back(std::move(launch));
      cv.notify_all();
    };
  }
};

std::filesystem::path socket_path(const TempDir& dir) { return dir.path() / "in.tovu.zidivar.sock"; }

// A socket file at the program's place, bound by something that is not a copy of it.
int bound_socket(const TempDir& dir) {
  // Binding creates the socket file, but nothing listens on it unless the caller does so.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path(dir).c_str());
  // On failure the descriptor is closed and -1 returned; otherwise the caller owns it and has to
  // close it.
  return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : (::close(fd), -1);
}

TEST(SingleInstance, a_second_launch_hands_its_arguments_to_the_first_and_runs_no_second_copy) {
  TempDir dir;
  Launches launches;
  auto first = claim_single_instance(dir.path(), {{"zidivar"}, "/"}, launches.callback());
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(first->guard, nullptr);
  EXPECT_EQ(first->outcome, InstanceClaim::Outcome::first);

  // This copy is not expected to become the first, so it passes no callback.
  auto second = claim_single_instance(dir.path(), {{"zidivar", "--silent"}, "/home/someone"}, nullptr);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->outcome, InstanceClaim::Outcome::handed_over);
  EXPECT_EQ(second->guard, nullptr);
  std::lock_guard guard(launches.mutex);
  // No wait is needed: the handover returns only after the callback has stored the message.
  ASSERT_EQ(launches.seen.size(), 1u) << "the answer comes only after the first copy was told";
  EXPECT_EQ(launches.seen[0].args, (std::vector<std::string>{"zidivar", "--silent"}));
  EXPECT_EQ(launches.seen[0].cwd, "/home/someone");

  struct stat info{};
  ASSERT_EQ(::stat(socket_path(dir).c_str(), &info), 0);
  // Only the owner may read or write the socket; the mask drops the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SingleInstance, a_socket_left_by_a_killed_copy_does_not_block_the_next_start) {
  TempDir dir;
  // What kill -9 leaves: the socket file, with nobody listening and the lock free.
  const int stale = bound_socket(dir);
  // Closing a bound Unix socket does not remove its file, and that leftover is what the claim has
  // to cope with.
  ASSERT_GE(stale, 0);
  ::close(stale);

  Launches launches;
  auto claim = claim_single_instance(dir.path(), {{"zidivar"}, "/"}, launches.callback());
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_NE(claim->guard, nullptr);
  // Holding the guard alone does not prove that the stale file was replaced; a second launch that
  // gets through does.
  auto later = claim_single_instance(dir.path(), {{"zidivar"}, "/"}, nullptr);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->outcome, InstanceClaim::Outcome::handed_over) << "the new copy listens on the socket again";
}

TEST(SingleInstance, the_lock_goes_with_its_holder) {
  TempDir dir;
  {
    auto claim = claim_single_instance(dir.path(), {{"zidivar"}, "/"}, nullptr);
    ASSERT_TRUE(claim && claim->guard);
  }
  // The first claim ended with the block above and released the lock. Were it still held, this one
  // would come back without a guard.
  auto again = claim_single_instance(dir.path(), {{"zidivar"}, "/"}, nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->guard, nullptr);
}

TEST(SingleInstance, a_copy_that_holds_the_lock_but_never_answers_keeps_a_second_from_starting) {
  TempDir dir;
  const int lock = ::open((dir.path() / "in.tovu.zidivar.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // A flock belongs to the open file, not the process, so this one stands in the way of the claim
  // below just as another program's would. No socket is made, which leaves a holder that cannot be
  // reached.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto claim = claim_single_instance(dir.path(), {{"zidivar"}, "/"}, nullptr);
  ::close(lock);
  ASSERT_TRUE(claim) << claim.error();
  // Neither first nor handed over: the caller gets no guard, and the detail says why.
  EXPECT_EQ(claim->outcome, InstanceClaim::Outcome::unanswered);
  EXPECT_EQ(claim->guard, nullptr);
  EXPECT_NE(claim->detail.find("could not be reached"), std::string::npos) << claim->detail;
}

TEST(SingleInstance, a_launch_message_from_another_user_is_refused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to speak as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  Launches launches;
  auto claim = claim_single_instance(dir.path(), {{"zidivar"}, "/"}, launches.callback());
  ASSERT_TRUE(claim && claim->guard);
  // Open the socket to everyone, so only the peer check stands in the way.
  ::chmod(socket_path(dir).c_str(), 0666);

  // The child reports by exit status: 0 for no answer, 1 for an answer, 2 if it could not change
  // user, 3 if it could not connect. A failed set-up is thus not mistaken for a refusal.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path(dir).c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    // One line of JSON ended by a newline; the send leaves out the string's closing zero byte.
    const char message[] = "{\"args\":[\"zidivar\"],\"cwd\":\"/\"}\n";
    (void)::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
    char answer[8] = {};
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    ::_exit(n > 0 ? 1 : 0);  // any answer means the message was taken
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::lock_guard guard(launches.mutex);
  // Silence towards the child is not enough: the message must not have reached the callback
  // either.
  EXPECT_TRUE(launches.seen.empty());
}

TEST(SingleInstance, the_folder_is_the_runtime_folder_or_a_private_one_of_this_user) {
  TempDir temp;
  EXPECT_EQ(instance_folder("/run/user/1000", temp.path()).value(), std::filesystem::path("/run/user/1000"));

  // Without an absolute runtime path the folder is made under the temporary one instead.
  for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/folder"}) {
    auto folder = instance_folder(runtime, temp.path());
    ASSERT_TRUE(folder) << folder.error();
    struct stat info{};
    // lstat does not follow links, so a link to a directory would fail the next check.
    ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }

  // A folder of that name that others can enter is not trusted.
  const auto folder = *instance_folder(nullptr, temp.path());
  ::chmod(folder.c_str(), 0755);
  EXPECT_FALSE(instance_folder(nullptr, temp.path()));
  // The name has to be free before a link can take its place.
  std::filesystem::remove(folder);
  // The link leads to a directory that exists, so the refusal is due to the link and not to a
  // missing target.
  std::filesystem::create_directory_symlink(temp.path(), folder);
  EXPECT_FALSE(instance_folder(nullptr, temp.path())) << "a link in place of the folder is refused";
}

TEST(SingleInstance, a_trigger_reaches_the_running_copy_and_finds_no_copy_where_none_listens) {
  TempDir dir;
  // No copy yet, then only the socket file a killed copy left: neither runs.
  EXPECT_EQ(send_to_running_copy(dir.path(), {{"zidivar", "--toggle"}, "/"}).outcome, TriggerSent::Outcome::not_running);
  const int stale = bound_socket(dir);
  ASSERT_GE(stale, 0);
  ::close(stale);
  EXPECT_EQ(send_to_running_copy(dir.path(), {{"zidivar", "--toggle"}, "/"}).outcome, TriggerSent::Outcome::not_running);

  Launches launches;
  auto first = claim_single_instance(dir.path(), {{"zidivar"}, "/"}, launches.callback());
  ASSERT_TRUE(first && first->guard);
  const TriggerSent sent = send_to_running_copy(dir.path(), {{"zidivar", "--cancel"}, "/work"});
  EXPECT_EQ(sent.outcome, TriggerSent::Outcome::delivered) << sent.detail;
  {
    // The lock is held only for this block. The next claim makes the running copy call back, and
    // the callback needs the same mutex before it can answer.
    std::lock_guard guard(launches.mutex);
    ASSERT_EQ(launches.seen.size(), 1u) << "delivered only once the running copy took it";
    EXPECT_EQ(launches.seen[0].args, (std::vector<std::string>{"zidivar", "--cancel"}));
  }
  // The trigger never took the lock: the copy that runs still holds it.
  auto later = claim_single_instance(dir.path(), {{"zidivar"}, "/"}, nullptr);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->outcome, InstanceClaim::Outcome::handed_over);
}

TEST(SingleInstance, a_trigger_to_a_copy_that_never_answers_is_not_reported_as_taken) {
  TempDir dir;
  // Something listens on the socket but never reads or answers.
  const int silent = bound_socket(dir);
  ASSERT_GE(silent, 0);
  // Once the socket listens, the kernel completes connections without an accept. The sender
  // therefore connects and then waits for an answer, unlike with the stale file, where connecting
  // fails.
  ASSERT_EQ(::listen(silent, 4), 0);
  const TriggerSent sent = send_to_running_copy(dir.path(), {{"zidivar", "--toggle"}, "/"});
  ::close(silent);
  // Kept apart from not_running, because here something did take the connection.
  EXPECT_EQ(sent.outcome, TriggerSent::Outcome::unanswered);
  EXPECT_EQ(sent.detail, "the running copy did not answer");
}

}  // namespace
}  // namespace zidivar_lib::platform
