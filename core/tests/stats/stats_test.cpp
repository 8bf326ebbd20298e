// Usage statistics: counting, the report's arithmetic, the file, and saves
// that never take the file back to older figures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "history/fixtures.h"
#include "lib/runtime.h"
#include "platform/log_capture.h"
#include "stats/stats.h"
#include "support/temp_dir.h"

namespace zidivar_lib::stats {
namespace {

namespace fs = std::filesystem;
using zidivar_test::LogCapture;

// Drives the usage statistics through a shared state object and a real stats.json in a temporary
// home, then compares the in-memory snapshot, the derived report and the parsed file. Each test
// records dictations through `count`, which updates the fixture's state and has it saved. The data
// home must be redirected before the first count, or the save would not land at the path the tests
// read. The last test races four recording threads against a reset and checks that memory and file
// still agree.
class Stats : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LogCapture::active());
    LogCapture::clear();
    zidivar_test::use_data_home(home.path());
    file = home.path() / "in.tovu.zidivar" / "stats.json";
  }
  // Each recorded call carries four fixes, one of each kind, and the fixed timestamp 77, so
  // expected totals follow from the number of calls that count.
  void count(std::uint64_t session, std::uint64_t words, std::uint64_t ms = 1000, const std::string& day = "2024-01-01") {
    record_dictation_stats_on(stats, session, words, ms, FixCounts{1, 1, 1, 1}, day, 77);
  }
  zidivar_test::TempDir home;
  fs::path file;
  settings::StatsState stats;
};

TEST_F(Stats, a_delivered_text_adds_words_time_one_session_per_dictation_and_saves) {
  count(1, 10);
  count(1, 5);   // the same dictation: no new session
  count(3, 1);
  count(2, 4);   // finished after a later one: words but no session
  count(4, 0);   // no words: nothing at all
  // Four calls count: 10 + 5 + 1 + 4 = 20 words, 4 × 1000 ms and 4 × 4 = 16 fixes. Only ids 1 and
  // 3 open a session, since 2 arrives below the highest id seen.
  const StatsData d = stats_snapshot(stats);
  EXPECT_EQ(d.total_words, 20u);
  EXPECT_EQ(d.total_sessions, 2u);
  EXPECT_EQ(d.total_dictation_ms, 4000u);
  EXPECT_EQ(d.total_fixes, 16u);
  EXPECT_EQ(d.first_recorded_ms, 77u);
  EXPECT_EQ(d.per_day.at("2024-01-01"), 20u);
  EXPECT_EQ(parse_stats(zidivar_test::slurp(file)).value(), d);
  EXPECT_EQ(zidivar_test::mode_of(file), 0600u);

  stats.enabled.store(false);
  count(9, 100);
  EXPECT_EQ(stats_snapshot(stats).total_words, 20u);
}

TEST_F(Stats, per_day_keeps_the_newest_366_dates) {
  // Zero padding makes text order match day order. Days 000 to 366 are 367 keys, one over the
  // limit, so the smallest is dropped.
  for (int day = 0; day < 367; ++day) count(day + 1, 1, 1, fmt::format("2024-{:03}", day));
  const StatsData d = stats_snapshot(stats);
  EXPECT_EQ(d.per_day.size(), 366u);
  EXPECT_FALSE(d.per_day.contains("2024-000"));
}

TEST_F(Stats, the_report_time_saved_speed_and_milestone) {
  count(1, 600, 1200000);
  nlohmann::ordered_json report = get_stats(stats);
  // 600 words in 20 minutes is 30 words a minute. Typing them at 40 a minute would take 900000 ms,
  // so dictating lost 300000 ms and the figure is signed.
  EXPECT_EQ(report["time_saved_ms"], -300000);
  EXPECT_DOUBLE_EQ(report["dictation_wpm"].get<double>(), 30.0);
  EXPECT_TRUE(report["pending_milestone"].is_null());
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "total_words", "total_sessions", "total_dictation_ms",
                                            "total_fixes", "per_day", "first_recorded_ms", "typing_baseline_wpm",
                                            "time_saved_ms", "dictation_wpm", "pending_milestone"}));
  // Brings the total to 30000 words, past the 25000 milestone.
  count(2, 29400);
  EXPECT_EQ(get_stats(stats)["pending_milestone"], 25000);
  acknowledge_milestone(stats, 25000);
  // A smaller acknowledgement must not lower the stored one, or 25000 would become pending again.
  acknowledge_milestone(stats, 1000);
  EXPECT_TRUE(get_stats(stats)["pending_milestone"].is_null());
  EXPECT_EQ(parse_stats(zidivar_test::slurp(file))->acknowledged_word_milestone, 25000u);
  // With a baseline of zero no typing time is credited, which avoids a division by zero and leaves
  // minus the whole dictation time.
  stats.typing_baseline_wpm.store(0);
  EXPECT_EQ(get_stats(stats)["time_saved_ms"], -1200000 - 1000);
}

TEST_F(Stats, the_file_reads_tolerantly_but_refuses_a_wrong_form) {
  auto d = parse_stats(R"({"total_words": 5, "new_key": [1], "per_day": {"2024-01-01": 5}, "first_recorded_ms": null})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->total_words, 5u);
  EXPECT_EQ(d->total_fixes, 0u);
  // In turn: a repeated key, a number given as text, trailing text after the object, and a root
  // that is not an object.
  for (std::string_view bad : {R"({"total_words": 1, "total_words": 2})", R"({"total_words": "5"})", R"({} x)", "[]"}) {
    EXPECT_FALSE(parse_stats(bad)) << bad;
  }
  fs::create_directories(file.parent_path());
  zidivar_test::spit(file, R"({"total_words": -1})");
  load_stats(stats);
  EXPECT_TRUE(LogCapture::contains("stats: parse failed for \u2026/stats.json ("));
  EXPECT_EQ(zidivar_test::slurp(file), R"({"total_words": -1})") << "left as it is until the next save";
}

TEST_F(Stats, reset_zeroes_everything_deletes_the_file_and_a_later_text_starts_afresh) {
  count(1, 10);
  reset_stats(stats);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(stats_snapshot(stats), StatsData{});
  EXPECT_TRUE(LogCapture::contains("stats: deleted \u2026/stats.json"));
  count(1, 3);  // already counted as a session before the reset
  // The highest session id outlives the reset although the snapshot equals an empty one, so id 1
  // adds its words but no session.
  EXPECT_EQ(stats_snapshot(stats).total_sessions, 0u);
  EXPECT_EQ(parse_stats(zidivar_test::slurp(file))->total_words, 3u);
}

// Dictations finish on their own threads while the user resets: whatever the
// interleaving, the file never comes back with figures from before the reset.
TEST_F(Stats, dictations_finishing_during_a_reset_never_bring_the_old_figures_back) {
  for (int round = 0; round < 30; ++round) {
    reset_stats(stats);
    count(1, 1000000);  // the old figures: a million words
    std::atomic<bool> go{false};
    std::vector<std::thread> dictations;
    for (int t = 0; t < 4; ++t) {
      dictations.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        // Ids run from 100 to 179 without overlap, one word each, so at most 80 words can remain
        // after the reset.
        for (int i = 0; i < 20; ++i) count(100 + t * 20 + i, 1);
      });
    }
    go.store(true);
    reset_stats(stats);
    // All saves have ended after the joins, so the snapshot and the file can be compared without a
    // race.
    for (auto& thread : dictations) thread.join();
    const std::uint64_t in_memory = stats_snapshot(stats).total_words;
    ASSERT_LT(in_memory, 1000000u) << "round " << round;
    // The file is absent when every count came before the reset.
    if (fs::exists(file)) {
      const auto on_disk = parse_stats(zidivar_test::slurp(file));
      ASSERT_TRUE(on_disk);
      EXPECT_EQ(on_disk->total_words, in_memory) << "round " << round << ": the last save is the newest figures";
    }
  }
}

}  // namespace
}  // namespace zidivar_lib::stats
