// A writer killed at random moments: the target always holds one whole
// version, and the sweep at the next start removes every staging leftover.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "lib/atomic_write.h"
#include "sweep/staging_sweep.h"
#include "support/files.h"
#include "support/writer_child.h"
#include "support/temp_dir.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t contents_size = 256 * 1024;

// One whole version: the right size and every byte the same letter.
std::optional<char> whole_version(const std::string& contents) {
  if (contents.size() != contents_size) return std::nullopt;
  if (contents.find_first_not_of(contents[0]) != std::string::npos) return std::nullopt;
  if (contents[0] < 'a' || contents[0] > 'z') return std::nullopt;
  return contents[0];
}

TEST(AtomicWriteKill, a_writer_killed_at_any_moment_leaves_old_or_new_contents_and_sweepable_litter) {
  zidivar_test::TempDir dir;
  const fs::path target = dir.path() / "history.json";
  ASSERT_TRUE(atomic_write(target, std::string(contents_size, 'a')));
  // The kills spread over about two writes' time, as one takes on this disk
  // now: a loaded machine's slower syncs would otherwise let no write finish.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(atomic_write(target, std::string(contents_size, 'a')));
  const auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  std::mt19937 random(20240601);
  std::uniform_int_distribution<long> delay_us(0, std::max<long>(6000, 2 * one_write.count()));
  std::set<char> versions_seen;
  int kills_with_litter = 0;
  for (int kill = 0; kill < 200; ++kill) {
    const pid_t pid = zidivar_test::start_writer_child({target.native(), std::to_string(contents_size)});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

    const auto version = whole_version(zidivar_test::slurp(target));
    ASSERT_TRUE(version) << "kill " << kill << " left a torn or empty file";
    versions_seen.insert(*version);

    std::vector<std::string> litter = zidivar_test::names_in(dir.path() / ".zidivar-tmp");
    std::erase(litter, ".zidivar-owned");
    if (!litter.empty()) ++kills_with_litter;
    const SweepOutcome outcome = staging_sweep(dir.path());
    EXPECT_TRUE(outcome.left.empty()) << outcome.left.front();
    EXPECT_EQ(outcome.removed, litter.size());
    EXPECT_EQ(zidivar_test::names_in(dir.path() / ".zidivar-tmp"), std::vector<std::string>{".zidivar-owned"});
  }
  // The kills really landed mid-write, and the writer really published new versions.
  EXPECT_GT(kills_with_litter, 0);
  EXPECT_GT(versions_seen.size(), 1u);
}

}  // namespace
}  // namespace zidivar_lib
