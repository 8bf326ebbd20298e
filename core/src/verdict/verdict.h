#pragma once
// What the program knows about a session's deliveries after the fact: the
// verdict's ranks, the filing of each failure in the history, the queue of
// session reports, and whether a dictation's text may still be arriving.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audio/neighbours.h"
#include "lib/state_registry.h"
#include "verdict/state.h"

namespace zidivar_lib::verdict {

inline constexpr std::string_view verdict_target = "zidivar_lib::verdict";

// Why one dictation's text was not simply delivered, in its fixed order.
enum class FailureKind : std::uint8_t {
  NoAudio,
  NoSpeech,
  ModelUnavailable,
  InferenceFailed,
  SilentModel,
  Hallucination,
  PromptEcho,
  EmptyAfterTransforms,
  TooLateToInject,
  TargetMoved,
  PillInTheWay,
  OurWindowInTheWay,
  ShellInTheWay,
  NoTextField,
  InjectFailed,
  DeliveryUnanswered,
  ClipboardBusy,
};

// Typing that stopped part-way: how many characters of the text arrived, and
// the characters that did not.
struct PartlyTyped {
  std::size_t typed = 0;
  std::size_t total = 0;
  std::string rest;
  bool operator==(const PartlyTyped&) const = default;
};

struct DictationFailure {
  FailureKind kind = FailureKind::NoSpeech;
  std::uint32_t speech_ms = 0;          // SilentModel
  bool repeat = false;                  // ClipboardBusy
  std::string text;                     // InjectFailed: the sentence for the user
  std::optional<PartlyTyped> partly;    // TargetMoved, InjectFailed: some of the text arrived
  bool operator==(const DictationFailure&) const = default;
};

// The verdict rank a failure raises its session to.
SessionOutcome failure_rank(FailureKind kind);
// The tag it leaves on the transcript row, when it marks one.
std::optional<RowTag> failure_tag(FailureKind kind);

// The session opening: the record now describes `session`, with nothing decided.
void begin_session(DeliveryVerdict& verdict, std::uint64_t session);
// No further delivery of the session will start; waiters woken.
void settle_verdict(DeliveryVerdict& verdict, std::uint64_t session);
// Raises the session's outcome when the record describes it; wakes nobody.
void raise_outcome(DeliveryVerdict& verdict, std::uint64_t session, SessionOutcome outcome);

// Raises the verdict and decides what the history should show.
HistoryFiling record_delivery_outcome(DeliveryVerdict& verdict, std::uint64_t session, const DictationFailure& failure,
                                      const std::optional<std::string>& row_id, std::string message);
// Writes the filing into the history and announces the change.
void file_outcome_in_history(StateRegistry& state, HistoryFiling filing);
// The session's outcome becomes a problem and the sentence an error row.
void file_problem_row(StateRegistry& state, std::uint64_t session, std::string message);

// One more undecided delivery of the session; the guard takes it back once.
// None, and nothing changed, when the verdict describes another session.
std::optional<audio::DeliveryGuard> hold_delivery_activity(StateRegistry& state, std::uint64_t session);
// The capture side's pending tail: counted now, settled by `settle_undecided`.
bool count_undecided(DeliveryVerdict& verdict, std::uint64_t session);
void settle_undecided(DeliveryVerdict& verdict, std::uint64_t session);

void queue_session_report(PendingReports& reports, HistoryFiling filing);
// Takes every queued filing out and files each in order.
void flush_pending_reports(StateRegistry& state);
// Files the queue on a short-lived thread "zidivar-session-report".
void spawn_session_report(StateRegistry& state);
// The report queue as the capture side uses it, under the queue's lock.
void with_pending_reports(StateRegistry& state, const std::function<void(audio::ReportQueue&)>& f);

struct DeliveryActivity {
  bool active = false;
  std::uint64_t session_id = 0;
  bool operator==(const DeliveryActivity&) const = default;
};
nlohmann::ordered_json to_json(const DeliveryActivity& activity);

// The command `get_delivery_activity`.
DeliveryActivity get_delivery_activity(DeliveryVerdict& verdict);

// Announces every change of the activity with `announce` until `stop` is set
// (and the verdict woken); the program's announcer never stops.
void watch_delivery_activity(DeliveryVerdict& verdict, const std::function<void()>& announce,
                             const std::atomic<bool>& stop);
// The body of "zidivar-delivery-activity": emits `zidivar://delivery-activity`.
void delivery_activity_watcher(StateRegistry& state);

}  // namespace zidivar_lib::verdict
