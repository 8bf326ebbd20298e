#pragma once
// The record of the current session's deliveries and the queue of history
// filings that wait for a thread to write them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "audio/neighbours.h"
#include "lib/state_registry.h"

namespace zidivar_lib::verdict {

// How a dictation ended, worst last; the capture side speaks the same ranks.
using SessionOutcome = audio::OutcomeLevel;
using RowSeverity = audio::RowSeverity;

std::string_view outcome_word(SessionOutcome outcome);  // "delivered", "nothing-heard", ...

// The outcome as log lines name it: "Delivered", "NothingHeard", "NoSound", "Unconfirmed", "Problem".
constexpr std::string_view outcome_log_word(SessionOutcome outcome) {
  switch (outcome) {
    case SessionOutcome::delivered: return "Delivered";
    case SessionOutcome::nothing_heard: return "NothingHeard";
    case SessionOutcome::no_sound: return "NoSound";
    case SessionOutcome::unconfirmed: return "Unconfirmed";
    case SessionOutcome::problem: return "Problem";
  }
  return "Delivered";
}

constexpr SessionOutcome worse_of(SessionOutcome a, SessionOutcome b) { return a < b ? b : a; }

struct VerdictRecord {
  std::uint64_t session_id = 0;
  std::uint64_t undecided = 0;
  SessionOutcome outcome = SessionOutcome::delivered;
  bool transcribed = false;
  bool settled = false;
  bool cleanup_emptied = false;
  bool speech_lost = false;

  // A dictation's text may still be arriving.
  bool active() const { return session_id != 0 && (!settled || undecided > 0); }
};

// One lock and one condition variable that every waiter sleeps on. Every
// write names a session and changes nothing when the record describes another.
class DeliveryVerdict {
 public:
  static constexpr std::string_view type_name = "zidivar_lib::verdict::DeliveryVerdict";

  // Runs `f` on the record under the lock; wakes nobody.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard guard(mutex_);
    return std::forward<F>(f)(record_);
  }
  // Runs `f` under the lock, then wakes every waiter.
  template <class F>
  decltype(auto) with_wake(F&& f) {
    struct Wake {
      std::condition_variable& changed;
      ~Wake() { changed.notify_all(); }
    } wake{changed_};
    std::lock_guard guard(mutex_);
    return std::forward<F>(f)(record_);
  }
  // Sleeps until `done` answers true for the record, or the deadline passes
  // (none: no deadline); answers what `done` answered last.
  template <class P>
  bool wait(std::optional<std::chrono::steady_clock::time_point> deadline, P done) {
    std::unique_lock guard(mutex_);
    if (!deadline) {
      changed_.wait(guard, [&] { return done(record_); });
      return true;
    }
    return changed_.wait_until(guard, *deadline, [&] { return done(record_); });
  }
  VerdictRecord snapshot() {
    std::lock_guard guard(mutex_);
    return record_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  VerdictRecord record_;
};

// What the history shows on a transcript row whose words were not simply typed.
enum class RowTag { not_typed, typing_failed, maybe_not_typed };
std::string_view row_tag_word(RowTag tag);  // "not-typed", "typing-failed", "maybe-not-typed"

// A whole error row to push.
struct ErrorRow {
  std::string sentence;
  RowSeverity severity = RowSeverity::problem;
};
// An outcome for an existing transcript row; `severity` is used when the row is gone.
struct RowFiling {
  std::string row_id;
  std::string reason;
  RowTag tag = RowTag::not_typed;
  RowSeverity severity = RowSeverity::problem;
};
using HistoryFiling = std::variant<ErrorRow, RowFiling>;

inline constexpr std::size_t pending_reports_kept = 32;

// Filings waiting to be written, oldest first, newest 32 kept.
struct PendingReports : Locked<std::deque<HistoryFiling>> {
  static constexpr std::string_view type_name = "zidivar_lib::verdict::PendingReports";
};

}  // namespace zidivar_lib::verdict
