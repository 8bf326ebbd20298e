// The delivery verdict: what each failure ranks and files, how filings land
// on transcript rows, the session report queue and the delivery activity.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "inject/delivery_fixture.h"
#include "platform/log_capture.h"
#include "history/ring.h"
#include "verdict/verdict.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace zidivar_lib::verdict;
using Kind = FailureKind;
using Outcome = SessionOutcome;

// Whether this process's thread `tid` sleeps, blocked in a wait.
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto name_end = line.rfind(')');  // the state follows the name, which may hold anything
  // For a line such as "12 (a) b) S 1", the last parenthesis is followed by a space and then the
  // state letter, hence the offset of 2. If the file cannot be read, the line stays empty and the
  // answer is false, so a polling caller simply tries again.
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

TEST(Verdict, EachFailureRaisesItsRankAndFilesItsRow) {
  struct Case {
    Kind kind;
    Outcome rank;
    std::optional<RowTag> tag;  // with a row id; none: an error row of its own
    RowSeverity severity;       // of the error row, with or without a row id
  };
  using enum FailureKind;
  const auto heard = Outcome::nothing_heard;
  const auto problem = Outcome::problem;
  const auto notice = RowSeverity::notice;
  const auto severe = RowSeverity::problem;
  const std::vector<Case> cases = {
      {NoAudio, heard, std::nullopt, notice},
      {NoSpeech, heard, std::nullopt, notice},
      {ModelUnavailable, problem, std::nullopt, severe},
      {InferenceFailed, problem, std::nullopt, severe},
      {SilentModel, problem, std::nullopt, severe},
      {Hallucination, heard, std::nullopt, notice},
      {PromptEcho, heard, std::nullopt, notice},
      {EmptyAfterTransforms, heard, std::nullopt, notice},
      {TooLateToInject, problem, RowTag::not_typed, severe},
      {TargetMoved, problem, RowTag::not_typed, severe},
      {PillInTheWay, problem, RowTag::not_typed, severe},
      {OurWindowInTheWay, problem, RowTag::not_typed, severe},
      {ShellInTheWay, problem, RowTag::not_typed, severe},
      {NoTextField, problem, RowTag::not_typed, severe},
      {InjectFailed, problem, RowTag::typing_failed, severe},
      {DeliveryUnanswered, Outcome::unconfirmed, RowTag::maybe_not_typed, severe},
      {ClipboardBusy, problem, RowTag::not_typed, severe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    DeliveryVerdict verdict;
    // The record must describe session 7 before anything is filed for it; an outcome for a session
    // it does not describe would leave the rank untouched.
    begin_session(verdict, 7);
    // The row id is offered for each kind, yet only kinds with a tag use it. NoSpeech with "row-1"
    // still yields an ErrorRow, while TargetMoved yields a RowFiling that carries the id and the
    // reason.
    const HistoryFiling with_row = record_delivery_outcome(verdict, 7, {.kind = c.kind}, "row-1", "why");
    EXPECT_EQ(verdict.snapshot().outcome, c.rank);
    if (c.tag) {
      const auto& filing = std::get<RowFiling>(with_row);
      EXPECT_EQ(filing.row_id, "row-1");
      EXPECT_EQ(filing.tag, *c.tag);
      EXPECT_EQ(filing.reason, "why");
    } else {
      EXPECT_EQ(std::get<ErrorRow>(with_row).severity, c.severity);
    }
    // Without a row id there is nothing to tag, so even the tagged kinds fall back to an error
    // row. The rank was read before this second filing, so it can only come from the first one.
    const HistoryFiling without_row = record_delivery_outcome(verdict, 7, {.kind = c.kind}, std::nullopt, "why");
    EXPECT_EQ(std::get<ErrorRow>(without_row).sentence, "why");
    EXPECT_EQ(std::get<ErrorRow>(without_row).severity, c.severity);
  }
}

TEST(Verdict, TheWorstOutcomeWinsAndOnlyForTheSessionTheRecordDescribes) {
  DeliveryVerdict verdict;
  begin_session(verdict, 5);
  record_delivery_outcome(verdict, 5, {.kind = Kind::DeliveryUnanswered}, std::nullopt, "");
  // NoSpeech ranks as nothing_heard and arrives after the unconfirmed outcome. The rank stays
  // unconfirmed, so a later but milder failure does not overwrite a worse one.
  record_delivery_outcome(verdict, 5, {.kind = Kind::NoSpeech}, std::nullopt, "");
  EXPECT_EQ(verdict.snapshot().outcome, Outcome::unconfirmed);
  // A failure of an older session is filed but changes nothing here.
  const HistoryFiling late = record_delivery_outcome(verdict, 4, {.kind = Kind::TargetMoved}, "row", "late");
  EXPECT_EQ(verdict.snapshot().outcome, Outcome::unconfirmed);
  // The caller still gets a filing for the transcript row of session 4: the session check guards
  // the shared outcome, not the history.
  EXPECT_TRUE(std::holds_alternative<RowFiling>(late));
  EXPECT_EQ(outcome_word(Outcome::nothing_heard), "nothing-heard");
}

TEST(Verdict, FilingsOnTranscriptRowsNeverWeakenADefiniteTag) {
  LogCapture::active();
  DeliveryRegistry registry;
  // The key with an empty outcome stands for a row that exists but has had nothing filed on it
  // yet; a missing key is what makes a row count as gone further down.
  registry.history.transcripts["kept"] = std::nullopt;
  // Returns what the row holds after the filing, not what was passed in, so a filing that was
  // refused shows up as the earlier value.
  auto file = [&](RowTag tag, std::string reason) {
    file_outcome_in_history(registry.state, RowFiling{.row_id = "kept", .reason = std::move(reason), .tag = tag});
    return registry.history.transcripts["kept"];
  };
  EXPECT_EQ(file(RowTag::maybe_not_typed, "maybe"), (RowOutcome{"maybe-not-typed", "maybe"}));
  EXPECT_EQ(file(RowTag::not_typed, "moved"), (RowOutcome{"not-typed", "moved"}));
  // The weaker filing is dropped whole. Both the tag and the reason stay as they were, so the row
  // cannot end up with a definite tag beside an uncertain explanation.
  EXPECT_EQ(file(RowTag::maybe_not_typed, "maybe again"), (RowOutcome{"not-typed", "moved"}));
  // A definite tag may still replace another definite one; only the step back to maybe-not-typed
  // is refused.
  EXPECT_EQ(file(RowTag::typing_failed, "failed"), (RowOutcome{"typing-failed", "failed"}));
  EXPECT_TRUE(registry.history.rows.empty());

  // A row that left History: the reason becomes a problem row of its own.
  file_outcome_in_history(registry.state, RowFiling{.row_id = "gone", .reason = "moved away"});
  ASSERT_EQ(registry.history.rows.size(), 1u);
  EXPECT_EQ(registry.history.rows[0].sentence, "moved away");
  EXPECT_EQ(registry.history.rows[0].severity, RowSeverity::problem);
  EXPECT_TRUE(LogCapture::contains("history: a transcript row had left History before its outcome arrived"));
  // Four filings on the kept row and one for the missing row make the five announcements expected
  // here.
  EXPECT_EQ(registry.history.announced, 5);
}

TEST(Verdict, AProblemRowRaisesTheSession) {
  DeliveryRegistry registry(3);
  EXPECT_EQ(registry.verdict().snapshot().outcome, Outcome::delivered);
  // The caller passes only a sentence. Filing it both adds the row with problem severity and
  // raises the outcome of session 3, which the registry was built to describe.
  file_problem_row(registry.state, 3, "a problem");
  EXPECT_EQ(registry.verdict().snapshot().outcome, Outcome::problem);
  const auto rows = registry.history.taken();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sentence, "a problem");
  EXPECT_EQ(rows[0].severity, RowSeverity::problem);
}

TEST(Verdict, TheReportQueueKeepsTheNewest32AndFilesThemInOrder) {
  DeliveryRegistry registry;
  auto& reports = registry.state.state<PendingReports>();
  // Queues the sentences "0" to "32", one more than the queue holds. The oldest, "0", is the one
  // given up, so "1" is first and "32" last after the flush.
  for (int i = 0; i < 33; ++i) queue_session_report(reports, ErrorRow{std::to_string(i)});
  flush_pending_reports(registry.state);
  const auto rows = registry.history.taken();
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_EQ(rows.front().sentence, "1");
  EXPECT_EQ(rows.back().sentence, "32");
  // A flush must also empty the queue, or the next one would file the same reports a second time.
  EXPECT_TRUE(reports.get().empty());
}

TEST(Verdict, TheCaptureSideQueuesUnderTheReportLockAndRaisesItsSession) {
  DeliveryRegistry registry(2);
  // The raise and the queued report happen inside one callback. The outcome is visible as soon as
  // the call returns, while the row waits until something files the queue.
  with_pending_reports(registry.state, [](audio::ReportQueue& queue) {
    queue.raise_outcome(2, Outcome::no_sound);
    queue.queue_session_report({"no sound", RowSeverity::notice});
  });
  EXPECT_EQ(registry.verdict().snapshot().outcome, Outcome::no_sound);
  spawn_session_report(registry.state);
  // The row is polled for instead of being expected at once, because the call above need not have
  // filed it by the time it returns.
  ASSERT_TRUE(eventually([&] { return registry.history.taken().size() == 1; }));

  // A lost microphone marks only the session the record describes.
  with_pending_reports(registry.state, [](audio::ReportQueue& queue) { queue.mark_device_lost(1); });
  EXPECT_FALSE(registry.verdict().snapshot().speech_lost);
  // The registry describes session 2, so this call sets speech_lost where the same call for
  // session 1 left it clear.
  with_pending_reports(registry.state, [](audio::ReportQueue& queue) { queue.mark_device_lost(2); });
  EXPECT_TRUE(registry.verdict().snapshot().speech_lost);
}

TEST(DeliveryActivity, GuardsAndTheTailKeepItActiveUntilTheLastIsDecided) {
  DeliveryRegistry registry(0);
  auto& verdict = registry.verdict();
  EXPECT_EQ(to_json(get_delivery_activity(verdict)).dump(), R"({"active":false,"session_id":0})");

  begin_session(verdict, 9);
  // Beginning a session is enough to make it active. Nothing has been counted as undecided yet at
  // this point.
  EXPECT_EQ(get_delivery_activity(verdict), (DeliveryActivity{true, 9}));
  ASSERT_TRUE(count_undecided(verdict, 9));  // the session's pending tail
  auto guard = hold_delivery_activity(registry.state, 9);
  ASSERT_TRUE(guard);
  // Two things were undecided, the tail and the guard. Settling the tail leaves the guard's share,
  // so the activity must not end here.
  settle_undecided(verdict, 9);
  EXPECT_TRUE(get_delivery_activity(verdict).active) << "a paste is still out";
  guard.reset();
  // Releasing the guard takes back the last share. The pair turns inactive but keeps reporting
  // session 9.
  EXPECT_EQ(get_delivery_activity(verdict), (DeliveryActivity{false, 9}));

  // A guard of an older session neither counts nor takes back the current one's.
  EXPECT_FALSE(hold_delivery_activity(registry.state, 8));
  auto current = hold_delivery_activity(registry.state, 9);
  {
    // This guard is taken while 9 is current and destroyed at the end of the block, when the
    // record already describes 10. Its release must not be charged to the new session.
    auto older = hold_delivery_activity(registry.state, 9);
    begin_session(verdict, 10);
  }
  EXPECT_EQ(verdict.snapshot().undecided, 0u);
  auto newer = hold_delivery_activity(registry.state, 10);
  // Despite its name, this guard belongs to session 9 by now. Only the guard for session 10 may
  // count, so the number stays at 1 after the reset.
  current.reset();
  EXPECT_EQ(verdict.snapshot().undecided, 1u);
}

TEST(DeliveryActivity, TheWatcherAnnouncesEachChangeOfThePairOnce) {
  DeliveryVerdict verdict;
  std::atomic<bool> stop{false};
  std::atomic<int> announced{0};
  std::atomic<pid_t> tid{0};
  std::thread watcher([&] {
    // The thread publishes its own id because the test looks it up under /proc. Zero means it has
    // not started running yet, which is why the wait below checks for that first.
    tid = ::gettid();
    watch_delivery_activity(verdict, [&] { ++announced; }, stop);
  });
  // Asleep in its wait, its first reading is behind it: a change made before
  // that reading would be what it starts from, and never announced.
  ASSERT_TRUE(eventually([&] { return tid != 0 && asleep(tid); }));
  begin_session(verdict, 1);  // idle → active
  ASSERT_TRUE(eventually([&] { return announced == 1; }));
  // The session is already active, so counting something undecided leaves the pair of active and
  // session id unchanged. The next announcement comes from settling it.
  ASSERT_TRUE(count_undecided(verdict, 1));
  raise_outcome(verdict, 1, Outcome::problem);  // no change of the pair
  settle_undecided(verdict, 1);                 // → inactive
  ASSERT_TRUE(eventually([&] { return announced == 2; }));
  // Asleep again, it has seen every change and announced all it will.
  ASSERT_TRUE(eventually([&] { return asleep(tid); }));
  EXPECT_EQ(announced, 2);
  stop = true;
  // The stop flag alone does not rouse a thread that is blocked in its wait. The empty change
  // wakes it after the flag is set, so it sees the flag and the join can finish.
  verdict.with_wake([](VerdictRecord&) {});
  watcher.join();
}

}  // namespace
}  // namespace zidivar_test

namespace zidivar_test {
namespace {

using namespace zidivar_lib;

TEST(Verdict, FilingsLandInTheProgramsHistory) {
  StateRegistry state;
  state.manage<history::History>();
  state.manage<PersistHistory>();  // off: nothing is written to disk
  history::HistoryEntry row;
  row.id = "transcript";
  row.text = "words";
  // The row goes straight into the ring, so the filings below find an existing transcript row with
  // the id they name.
  state.state<history::History>().with([&](history::HistoryRing& ring) { ring.rows.push_back(row); });
  // Installs the filer that writes to the real History. The filings that follow reach the rows
  // through it, so it has to come first.
  verdict::file_into_history();
  verdict::file_outcome_in_history(state, verdict::RowFiling{.row_id = "transcript", .reason = "failed",
                                                             .tag = verdict::RowTag::typing_failed});
  verdict::file_outcome_in_history(state, verdict::RowFiling{.row_id = "transcript", .reason = "maybe",
                                                             .tag = verdict::RowTag::maybe_not_typed});
  verdict::file_outcome_in_history(state, verdict::ErrorRow{"a notice", verdict::RowSeverity::notice});
  const auto rows = history::history_snapshot(state.state<history::History>());
  // The filer is set without a registry, so it would outlast this test's state. It is taken out
  // before the first assertion that could end the test early.
  verdict::set_history_filer({});
  ASSERT_EQ(rows.size(), 2u);
  // The later maybe-not-typed filing left no trace: the real History keeps a definite tag just as
  // the stand-alone check with the recording history does.
  EXPECT_EQ(rows[0].outcome, (history::RowOutcome{history::RowTag::typing_failed, "failed"}));
  EXPECT_EQ(rows[1].kind, history::HistoryEntryKind::error);
  EXPECT_EQ(rows[1].text, "a notice");
  EXPECT_EQ(rows[1].severity, history::RowSeverity::notice);
}

}  // namespace
}  // namespace zidivar_test
