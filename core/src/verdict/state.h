#pragma once
// What the program knows about the current session's deliveries: how many are
// still undecided, the worst outcome so far and the facts the session's
// closing waits for. One lock and one condition variable that every waiter
// sleeps on; every write names its session and is dropped for an older one.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "audio/neighbours.h"
#include "lib/state_registry.h"

namespace zidivar_lib::verdict {

struct SessionReport;

// How a dictation ended, worst last; the capture side ranks outcomes the same way.
using SessionOutcome = audio::OutcomeLevel;

// "Delivered", "NothingHeard", "NoSound", "Unconfirmed", "Problem".
constexpr std::string_view outcome_word(SessionOutcome outcome) {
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

struct SessionVerdict {
  std::uint64_t session_id = 0;  // 0 until the first session opens
  std::uint64_t undecided = 0;
  SessionOutcome outcome = SessionOutcome::delivered;
  bool transcribed = false;
  bool settled = false;
  bool cleanup_emptied = false;
  bool speech_lost = false;
};

struct DeliveryVerdict {
  static constexpr std::string_view type_name = "zidivar_lib::verdict::DeliveryVerdict";

  // Runs `f` on the record under the lock.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard guard(mutex);
    return std::forward<F>(f)(record);
  }
  // Wakes every thread waiting on the record.
  void wake_all() { changed.notify_all(); }

  std::mutex mutex;
  std::condition_variable changed;
  SessionVerdict record;
};

// Session report rows waiting to be filed, newest 32.
struct PendingReports : Locked<std::deque<std::shared_ptr<const SessionReport>>> {
  static constexpr std::string_view type_name = "zidivar_lib::verdict::PendingReports";
};

}  // namespace zidivar_lib::verdict
