/*
 * Keeps the record of one session's deliveries and turns delivery failures into history rows. A
 * failure goes through `record_delivery_outcome`, which raises the session's outcome and chooses
 * between marking the transcript row and adding an error row; `file_outcome_in_history` then
 * writes that choice through the installed filer. Session reports wait in a bounded queue until a
 * flush files them the same way. The undecided count and the settled flag together say whether
 * text may still arrive, and changing either wakes the watcher that announces it. Apart from
 * `begin_session`, a change to the record is dropped when the record describes another session.
 */
#include "verdict/verdict.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "lib/events.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/threads.h"
#include "verdict/history_seam.h"

namespace zidivar_lib::verdict {
namespace {

// Shared ownership lets a caller finish with the filer it fetched while `set_history_filer` puts
// another in its place.
struct FilerSlot {
  std::mutex mutex;
  std::shared_ptr<const HistoryFiler> filer;
};
FilerSlot& filer_slot() {
  static FilerSlot slot;
  return slot;
}

// A copy taken under the lock, called outside it.
std::shared_ptr<const HistoryFiler> filer() {
  std::lock_guard guard(filer_slot().mutex);
  return filer_slot().filer;
}

void push_row(StateRegistry& state, const ErrorRow& row) {
  auto history = filer();
  // Both checks are needed: the slot is null until a filer is set, and calling an empty
  // `std::function` throws.
  if (history && history->push_error_row) {
    history->push_error_row(state, row);
  } else {
    log::debug(verdict_target, "history: no history to file a delivery report in");
  }
}

void notify_changed(StateRegistry& state) {
  auto history = filer();
  if (history && history->notify_history_changed) history->notify_history_changed(state);
}

struct FailureFacts {
  SessionOutcome rank;
  std::optional<RowTag> tag;  // none: an error row of its own whatever the row id
  RowSeverity severity;       // of the error row
};

// The one table behind rank, tag and severity, so the three cannot disagree. `InjectFailed`, for
// example, ranks as a problem, marks its row `typing_failed` and would give an error row of
// problem severity.
constexpr FailureFacts facts_of(FailureKind kind) {
  using enum FailureKind;
  constexpr auto heard = SessionOutcome::nothing_heard;
  constexpr auto problem = SessionOutcome::problem;
  switch (kind) {
    case NoAudio:
    case NoSpeech:
    case Hallucination:
    case PromptEcho:
    case EmptyAfterTransforms: return {heard, std::nullopt, RowSeverity::notice};
    case ModelUnavailable:
    case InferenceFailed:
    case SilentModel: return {problem, std::nullopt, RowSeverity::problem};
    case TooLateToInject:
    case TargetMoved:
    case PillInTheWay:
    case OurWindowInTheWay:
    case ShellInTheWay:
    case NoTextField:
    case ClipboardBusy: return {problem, RowTag::not_typed, RowSeverity::problem};
    case InjectFailed: return {problem, RowTag::typing_failed, RowSeverity::problem};
    case DeliveryUnanswered: return {SessionOutcome::unconfirmed, RowTag::maybe_not_typed, RowSeverity::problem};
  }
  // Reached only by a value outside the enumerators, which counts as a problem without a tag.
  return {problem, std::nullopt, RowSeverity::problem};
}

// Changes the record only when it describes `session`.
template <class F>
bool for_session(VerdictRecord& record, std::uint64_t session, F&& change) {
  if (record.session_id != session) return false;
  std::forward<F>(change)(record);
  return true;
}

// Exists for one `with_pending_reports` call and refers to the locked deque, so it must not be
// kept. Its methods take the verdict's lock while the queue's is held; code that holds the
// verdict's lock must therefore not reach for the queue.
class Queue final : public audio::ReportQueue {
 public:
  Queue(StateRegistry& state, std::deque<HistoryFiling>& reports) : state_(state), reports_(reports) {}
  void raise_outcome(std::uint64_t session, SessionOutcome level) override {
    verdict::raise_outcome(state_.state<DeliveryVerdict>(), session, level);
  }
  void queue_session_report(audio::ReportRow row) override {
    // Pushes straight into the deque because the queue's lock is already held here; the free
    // `queue_session_report` would take it again.
    reports_.push_back(ErrorRow{std::move(row.sentence), row.severity});
    while (reports_.size() > pending_reports_kept) reports_.pop_front();
  }
  void mark_device_lost(std::uint64_t session) override {
    // No wake is needed: `speech_lost` plays no part in `active()`.
    state_.state<DeliveryVerdict>().with(
        [&](VerdictRecord& record) { for_session(record, session, [](VerdictRecord& r) { r.speech_lost = true; }); });
  }

 private:
  StateRegistry& state_;
  std::deque<HistoryFiling>& reports_;
};

}  // namespace

void set_history_filer(HistoryFiler filer) {
  auto installed = std::make_shared<const HistoryFiler>(std::move(filer));
  std::lock_guard guard(filer_slot().mutex);
  filer_slot().filer = std::move(installed);
}

std::string_view outcome_word(SessionOutcome outcome) {
  // Indexed by the outcome's numeric value, so the words must keep the order and number of the
  // enumerators.
  static constexpr std::array<std::string_view, 5> words = {"delivered", "nothing-heard", "no-sound", "unconfirmed",
                                                            "problem"};
  return words[static_cast<std::size_t>(outcome)];
}

std::string_view row_tag_word(RowTag tag) {
  switch (tag) {
    case RowTag::not_typed: return "not-typed";
    case RowTag::typing_failed: return "typing-failed";
    case RowTag::maybe_not_typed: return "maybe-not-typed";
  }
  return "not-typed";
}

SessionOutcome failure_rank(FailureKind kind) { return facts_of(kind).rank; }
std::optional<RowTag> failure_tag(FailureKind kind) { return facts_of(kind).tag; }

void begin_session(DeliveryVerdict& verdict, std::uint64_t session) {
  // Replacing the whole record also clears the old count and flags. Guards still held for the
  // earlier session no longer match and change nothing when released.
  verdict.with_wake([&](VerdictRecord& record) { record = VerdictRecord{.session_id = session}; });
}

void settle_verdict(DeliveryVerdict& verdict, std::uint64_t session) {
  // Settling alone does not end the activity: with one delivery undecided the session stays active
  // until that count reaches zero.
  verdict.with_wake([&](VerdictRecord& record) { for_session(record, session, [](VerdictRecord& r) { r.settled = true; }); });
}

void raise_outcome(DeliveryVerdict& verdict, std::uint64_t session, SessionOutcome outcome) {
  verdict.with([&](VerdictRecord& record) {
    // The outcome only gets worse: raising `nothing_heard` on a session already at `problem`
    // leaves `problem`.
    for_session(record, session, [&](VerdictRecord& r) { r.outcome = worse_of(r.outcome, outcome); });
  });
}

HistoryFiling record_delivery_outcome(DeliveryVerdict& verdict, std::uint64_t session, const DictationFailure& failure,
                                      const std::optional<std::string>& row_id, std::string message) {
  const FailureFacts facts = facts_of(failure.kind);
  raise_outcome(verdict, session, facts.rank);
  // A mark needs both a tag and a row. `TargetMoved` without a row id becomes an error row, and so
  // does `NoSpeech` even with one, at notice severity.
  if (facts.tag && row_id) {
    return RowFiling{.row_id = *row_id, .reason = std::move(message), .tag = *facts.tag,
                     .severity = RowSeverity::problem};
  }
  return ErrorRow{std::move(message), facts.severity};
}

void file_outcome_in_history(StateRegistry& state, HistoryFiling filing) {
  if (auto* row = std::get_if<ErrorRow>(&filing)) {
    push_row(state, *row);
  } else {
    auto& outcome = std::get<RowFiling>(filing);
    const std::string tag(row_tag_word(outcome.tag));
    auto history = filer();
    // Also false when no filer or no edit function is installed; the reason then goes to
    // `push_row`.
    const bool found =
        history && history->edit_row_outcome &&
        history->edit_row_outcome(state, outcome.row_id, [&](std::optional<RowOutcome>& current) {
          // A definite "not typed" or "typing failed" is never weakened to a maybe.
          const bool weaker = outcome.tag == RowTag::maybe_not_typed && current &&
                              current->tag != row_tag_word(RowTag::maybe_not_typed);
          // Declining the edit still counts as found, so no second row appears. A row at
          // "typing-failed" ignores a maybe but takes a later "not-typed".
          if (!weaker) current = RowOutcome{tag, outcome.reason};
        });
    if (!found) {
      push_row(state, ErrorRow{outcome.reason, outcome.severity});
      log::info(verdict_target,
                "history: a transcript row had left History before its outcome arrived; filed as its own row");
    }
  }
  // Comes after the edit has returned, because the edit runs under the history's lock.
  notify_changed(state);
}

void file_problem_row(StateRegistry& state, std::uint64_t session, std::string message) {
  raise_outcome(state.state<DeliveryVerdict>(), session, SessionOutcome::problem);
  push_row(state, ErrorRow{std::move(message), RowSeverity::problem});
  notify_changed(state);
}

std::optional<audio::DeliveryGuard> hold_delivery_activity(StateRegistry& state, std::uint64_t session) {
  DeliveryVerdict& verdict = state.state<DeliveryVerdict>();
  if (!count_undecided(verdict, session)) return std::nullopt;
  // The guard keeps a reference to the verdict, which must outlive it. If another session has
  // opened by the time it is released, the new session's count is untouched.
  return audio::DeliveryGuard([&verdict, session] {
    verdict.with_wake([&](VerdictRecord& record) {
      for_session(record, session, [](VerdictRecord& r) {
        // The count is unsigned: taking one from zero would wrap and leave the session active.
        if (r.undecided > 0) --r.undecided;
      });
    });
  });
}

bool count_undecided(DeliveryVerdict& verdict, std::uint64_t session) {
  return verdict.with_wake([&](VerdictRecord& record) {
    // False means nothing was counted, so no settling is owed for it.
    return for_session(record, session, [](VerdictRecord& r) { ++r.undecided; });
  });
}

void settle_undecided(DeliveryVerdict& verdict, std::uint64_t session) {
  verdict.with_wake([&](VerdictRecord& record) {
    for_session(record, session, [](VerdictRecord& r) {
      // Both changes happen under one lock, so with a single delivery pending a waiter sees the
      // session go straight from active to inactive.
      r.settled = true;
      if (r.undecided > 0) --r.undecided;
    });
  });
}

void queue_session_report(PendingReports& reports, HistoryFiling filing) {
  reports.with([&](std::deque<HistoryFiling>& queue) {
    // With 32 filings waiting, a 33rd pushes out the oldest.
    queue.push_back(std::move(filing));
    while (queue.size() > pending_reports_kept) queue.pop_front();
  });
}

void flush_pending_reports(StateRegistry& state) {
  // The queue is emptied under its lock and filed after the lock is released. Reports queued
  // meanwhile wait for the next flush, and two flushes cannot file the same one.
  auto taken = state.state<PendingReports>().with([](std::deque<HistoryFiling>& queue) { return std::exchange(queue, {}); });
  for (HistoryFiling& filing : taken) file_outcome_in_history(state, std::move(filing));
}

void spawn_session_report(StateRegistry& state) {
  // The thread refers to `state`, which must outlive it. The queue is emptied on that thread, so a
  // failed start loses nothing.
  if (auto started = spawn_thread("zidivar-session-report", [&state] { flush_pending_reports(state); }); !started) {
    log::error(verdict_target, "audio: no thread for the session report ({}) — rows stay queued",
               io_error_text(started.error()));
  }
}

void with_pending_reports(StateRegistry& state, const std::function<void(audio::ReportQueue&)>& f) {
  // `f` runs with the queue locked and must not call `flush_pending_reports` or the free
  // `queue_session_report`, which take the same lock.
  state.state<PendingReports>().with([&](std::deque<HistoryFiling>& reports) {
    Queue queue(state, reports);
    f(queue);
  });
}

nlohmann::ordered_json to_json(const DeliveryActivity& activity) {
  return {{"active", activity.active}, {"session_id", activity.session_id}};
}

DeliveryActivity get_delivery_activity(DeliveryVerdict& verdict) {
  // Both values are read under one lock, so the flag belongs to the id beside it.
  return verdict.with([](const VerdictRecord& r) { return DeliveryActivity{r.active(), r.session_id}; });
}

void watch_delivery_activity(DeliveryVerdict& verdict, const std::function<void()>& announce,
                             const std::atomic<bool>& stop) {
  auto pair_of = [](const VerdictRecord& r) { return DeliveryActivity{r.active(), r.session_id}; };
  // The state at the start is only the baseline and is not announced.
  DeliveryActivity announced = verdict.with([&](const VerdictRecord& r) { return pair_of(r); });
  for (;;) {
    DeliveryActivity now;
    verdict.wait(std::nullopt, [&](const VerdictRecord& r) {
      // Set under the lock, so `now` is the very pair that ended the wait. A change undone before
      // the watcher looks is not announced.
      now = pair_of(r);
      return now != announced || stop.load();
    });
    if (stop.load()) return;
    announce();
    // The next wait tests before it sleeps, so a change made during `announce` is noticed without
    // another wake.
    announced = now;
  }
}

void delivery_activity_watcher(StateRegistry& state) {
  static const std::atomic<bool> never{false};
  watch_delivery_activity(
      state.state<DeliveryVerdict>(), [] { (void)events::emit_to_all(events::delivery_activity); }, never);
}

bool history_filer_installed() {
  std::lock_guard guard(filer_slot().mutex);
  // True for a filer whose members are all empty, too; only the slot is checked.
  return filer_slot().filer != nullptr;
}

}  // namespace zidivar_lib::verdict
