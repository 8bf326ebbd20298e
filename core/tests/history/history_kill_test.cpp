// The history saver's write killed at random moments: "history.json" always
// loads whole, the old rows or the new ones, never a mix or a torn file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "history/loader.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/writer_child.h"

namespace zidivar_lib::history {
namespace {

constexpr std::size_t rows = 400;

TEST(HistoryKill, a_history_write_killed_at_any_moment_leaves_a_whole_old_or_new_file) {
  zidivar_test::TempDir dir;
  const auto path = dir.path() / "history.json";
  std::mt19937 random(917);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  std::set<std::uint64_t> versions;
  for (int kill = 0; kill < 60; ++kill) {
    const pid_t pid = zidivar_test::start_writer_child({path.native(), std::to_string(rows), "history"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (!std::filesystem::exists(path)) continue;  // killed before its first write
    const HistoryLoadOutcome loaded = load_history(path);
    ASSERT_EQ(loaded.kind, HistoryLoadOutcome::Kind::loaded) << "kill " << kill << " left a torn file";
    ASSERT_EQ(loaded.rows.size(), rows);
    for (const HistoryEntry& row : loaded.rows) {
      ASSERT_EQ(row.timestamp_ms, loaded.rows[0].timestamp_ms) << "rows of two versions in one file";
      ASSERT_EQ(row.text, loaded.rows[0].text);
    }
    versions.insert(loaded.rows[0].timestamp_ms);
  }
  EXPECT_GT(versions.size(), 1u) << "the kills landed after new versions were published";
}

}  // namespace
}  // namespace zidivar_lib::history
