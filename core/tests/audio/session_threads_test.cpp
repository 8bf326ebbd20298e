/*
 * Runs the small jobs around a recording session against fake neighbours: filing reports, keeping
 * count of an undecided delivery, posting an automatic stop, and two side threads. The fakes
 * record what they are told, and the tests read it back. Where a thread does the work, the test
 * waits for its effect or joins it before the final checks. Session numbers matter throughout,
 * since a verdict belongs to one session and calls for another must leave it alone.
 */
#include "audio/session_threads.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/fake_neighbours.h"
#include "lib/threads.h"
#include "support/wait.h"

namespace zidivar_lib::audio {
namespace {

using zidivar_test::FakeNeighbours;

TEST(SessionReports, EachSentenceIsARowAndTheOutcomeRisesToTheGivenLevel) {
  struct Case {
    OutcomeLevel level;
    RowSeverity severity;
  };
  for (Case c :
       {Case{OutcomeLevel::problem, RowSeverity::problem}, Case{OutcomeLevel::unconfirmed, RowSeverity::problem},
        Case{OutcomeLevel::no_sound, RowSeverity::notice}, Case{OutcomeLevel::nothing_heard, RowSeverity::notice}}) {
    // A fresh fake per case, as the outcome rises and would otherwise carry over.
    FakeNeighbours n;
    file_session_reports(n, 1, c.level, {"First.", "Second."});
    ASSERT_EQ(n.queued.size(), 2u);
    EXPECT_EQ(n.queued[0].sentence, "First.");
    EXPECT_EQ(n.queued[1].sentence, "Second.");
    for (const ReportRow& row : n.queued) EXPECT_EQ(row.severity, c.severity);
    EXPECT_EQ(n.outcome, c.level);
    EXPECT_EQ(n.report_threads, 1);
  }

  FakeNeighbours n;
  // Starts at problem, so the milder report that follows has something it could wrongly lower.
  n.outcome = OutcomeLevel::problem;
  file_session_reports(n, 1, OutcomeLevel::nothing_heard, {"Quiet."});
  EXPECT_EQ(n.outcome, OutcomeLevel::problem);  // never lowered
  file_session_reports(n, 2, OutcomeLevel::problem, {"Another session's."});
  EXPECT_EQ(n.queued.size(), 2u);  // filed, though the verdict is not that session's
  // With no sentences nothing is filed and no thread is started: the count stays at the two from
  // the calls before.
  file_session_reports(n, 1, OutcomeLevel::problem, {});
  EXPECT_EQ(n.queued.size(), 2u);
  EXPECT_EQ(n.report_threads, 2);
}

TEST(PendingDelivery, CountsOneUndecidedDeliveryAndSettlesItWhenReleased) {
  auto n = std::make_shared<FakeNeighbours>();
  {
    DeliveryGuard guard = pending_delivery_task(n, 1);
    EXPECT_FALSE(guard.empty());
    EXPECT_EQ(n->undecided, 1u);
    EXPECT_FALSE(n->settled);
    // Moving must empty the source guard. Both end with this block, and the delivery may be
    // settled by one of them alone.
    DeliveryGuard moved = std::move(guard);
  }
  EXPECT_EQ(n->undecided, 0u);
  EXPECT_TRUE(n->settled);

  n->settled = false;
  // Session 9 doesn't hold the verdict, so the guard comes back empty and nothing is counted.
  DeliveryGuard other = pending_delivery_task(n, 9);
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(n->undecided, 0u);

  // A verdict that moved on to a newer session is left alone.
  DeliveryGuard stale = pending_delivery_task(n, 1);
  n->verdict_session = 2;
  // Assigning an empty guard releases the old one at a chosen moment. The count stays at 1 because
  // it now belongs to session 2.
  stale = DeliveryGuard();
  EXPECT_FALSE(n->settled);
  EXPECT_EQ(n->undecided, 1u);
}

TEST(TransitionHelper, PostsTheAutoStopFromItsOwnThread) {
  auto n = std::make_shared<FakeNeighbours>();
  std::string name;
  // The spawner is passed in, so the test can note the thread's name and still start a real
  // thread.
  spawn_transition_helper(n, 4, state::AppState::thinking, 2000, [&](std::string thread, std::function<void()> body) {
    name = thread;
    return spawn_named_thread(std::move(thread), std::move(body));
  });
  EXPECT_EQ(name, "zidivar-transition");
  // The stop is posted from the other thread, so it must be waited for before front() is read.
  ASSERT_TRUE(n->wait_for([&] { return !n->auto_stops.empty(); }));
  auto stop = n->read([&] { return n->auto_stops.front(); });
  EXPECT_EQ(stop.session, 4u);
  EXPECT_EQ(stop.target, state::AppState::thinking);
  EXPECT_EQ(stop.trailing_ms, 2000u);
  EXPECT_TRUE(n->queued.empty());
}

TEST(TransitionHelper, ARefusedThreadTellsTheUserTheRecordingIsStillThere) {
  auto n = std::make_shared<FakeNeighbours>();
  // Never runs the body and returns an error, as a system out of threads would. The stop therefore
  // can't be posted, and a report takes its place.
  spawn_transition_helper(n, 1, state::AppState::idle, 0, [](std::string, std::function<void()>) {
    return std::expected<void, std::error_code>(
        std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again)));
  });
  EXPECT_TRUE(n->auto_stops.empty());
  ASSERT_EQ(n->queued.size(), 1u);
  EXPECT_EQ(n->queued[0].sentence,
            "The system refused a new thread, so this recording didn't finish on its own. Press the shortcut again to "
            "stop it — the audio is still there.");
  EXPECT_EQ(n->queued[0].severity, RowSeverity::problem);
  EXPECT_EQ(n->outcome, OutcomeLevel::problem);
}

TEST(SideThreads, TheMuteCheckOnlyTakesItselfOffTheCount) {
  std::atomic<std::uint64_t> in_flight{3};
  // Called directly on the test's thread, so the count can be read at once: 3 becomes 2.
  mic_mute_check(in_flight);
  EXPECT_EQ(in_flight.load(), 2u);
}

TEST(SideThreads, TheHoldWatcherEndsOnItsStopFlagAndNeverEndsAHoldItself) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Where the watcher would announce the end of a hold; it must stay false even after the stop.
  auto verdict = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> ended{false};
  auto handle = spawn_thread(
      "zidivar-hold-foreground",
      [&] {
        hold_foreground_watcher(stop, verdict);
        ended = true;
      },
      ThreadOptions{.detached = false});
  ASSERT_TRUE(handle);
  // Past its first comparison with the application in front (a window that
  // proves nothing ends, stretched with the other limits).
  EXPECT_FALSE(zidivar_test::wait_until([&] { return ended.load() || verdict->load(); }, std::chrono::milliseconds(1150)));
  EXPECT_FALSE(ended.load());
  EXPECT_FALSE(verdict->load());
  stop->store(true);
  handle->join();
  // Read again after the join, when the watcher can no longer change it.
  EXPECT_FALSE(verdict->load());
}

}  // namespace
}  // namespace zidivar_lib::audio
