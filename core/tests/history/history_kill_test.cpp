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
#include "support/wait.h"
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
  // The stamp of the rows on disk now; 0 before the first write.
  auto stamp_on_disk = [&]() -> std::uint64_t {
    const HistoryLoadOutcome loaded = load_history(path);
    return loaded.rows.empty() ? 0 : loaded.rows[0].timestamp_ms;
  };
  for (int kill = 0; kill < 40; ++kill) {
    const std::uint64_t before = stamp_on_disk();
    const pid_t pid = zidivar_test::start_writer_child({path.native(), std::to_string(rows), "history"});
    ASSERT_GT(pid, 0);
    // However slow the disk is under load, this writer publishes once before
    // it is killed at a random moment of a later write.
    zidivar_test::wait_until([&] { return stamp_on_disk() != before; }, std::chrono::seconds(60),
                             std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    const HistoryLoadOutcome loaded = load_history(path);
    ASSERT_EQ(loaded.kind, HistoryLoadOutcome::Kind::loaded) << "kill " << kill << " left a torn file";
    ASSERT_EQ(loaded.rows.size(), rows);
    for (const HistoryEntry& row : loaded.rows) {
      ASSERT_EQ(row.timestamp_ms, loaded.rows[0].timestamp_ms) << "rows of two versions in one file";
      ASSERT_EQ(row.text, loaded.rows[0].text);
    }
    versions.insert(loaded.rows[0].timestamp_ms);
  }
  EXPECT_GT(versions.size(), 1u);
}

}  // namespace
}  // namespace zidivar_lib::history
