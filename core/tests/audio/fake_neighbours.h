/*
 * Records what the capture side reports, so that a test can wait for it and read it back. outcome,
 * undecided and settled move only for calls that carry verdict_session, while problem rows and
 * auto-stops are recorded for other sessions too. with_pending_reports() takes reports_mutex_ and
 * its callback may then take mutex_ through raise_outcome(), so taking the two in the reverse
 * order would risk a deadlock.
 */
#pragma once
// Delivery's verdict and report queue, the history's rows and the machine's
// auto-stop as the capture side sees them, kept in memory.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/neighbours.h"
#include "support/wait.h"

namespace zidivar_test {

using zidivar_lib::audio::DeliveryGuard;
using zidivar_lib::audio::OutcomeLevel;
using zidivar_lib::audio::ReportRow;

class FakeNeighbours : public zidivar_lib::audio::Neighbours, private zidivar_lib::audio::ReportQueue {
 public:
  struct AutoStop {
    std::uint64_t session;
    zidivar_lib::state::AppState target;
    std::uint32_t trailing_ms;
  };

  // The verdict.
  std::uint64_t verdict_session = 1;
  OutcomeLevel outcome = OutcomeLevel::delivered;
  std::uint64_t undecided = 0;
  bool settled = false;
  std::uint64_t wakes = 0;

  std::vector<ReportRow> queued;
  int report_threads = 0;
  std::vector<std::pair<std::uint64_t, std::string>> problem_rows;
  std::vector<AutoStop> auto_stops;
  std::optional<std::string> post_error;
  // True while the callback of with_pending_reports() runs; raise_outcome() and
  // queue_session_report() throw without it.
  bool reports_locked = false;

  std::expected<void, std::string> post_auto_stop(std::uint64_t session, zidivar_lib::state::AppState target,
                                                  std::uint32_t trailing_ms) override {
    std::lock_guard lock(mutex_);
    // Recorded before post_error is looked at, so the test can see a failed post as well.
    auto_stops.push_back({session, target, trailing_ms});
    changed_.notify_all();
    if (post_error) return std::unexpected(*post_error);
    return {};
  }
  std::optional<DeliveryGuard> hold_delivery_activity(std::uint64_t session) override {
    if (!count_undecided_delivery(session)) return std::nullopt;
    // The count above has already released mutex_, which this function locks again. It captures
    // this, so the fake must outlive the guard.
    return DeliveryGuard([this, session] {
      std::lock_guard lock(mutex_);
      if (session == verdict_session && undecided > 0) --undecided;
      ++wakes;
    });
  }
  bool count_undecided_delivery(std::uint64_t session) override {
    std::lock_guard lock(mutex_);
    if (session != verdict_session) return false;
    ++undecided;
    ++wakes;
    return true;
  }
  void settle_undecided_delivery(std::uint64_t session) override {
    std::lock_guard lock(mutex_);
    if (session == verdict_session) {
      settled = true;
      // undecided is unsigned, so settling without an earlier count must not take it below zero.
      if (undecided > 0) --undecided;
    }
    ++wakes;
    changed_.notify_all();
  }
  void with_pending_reports(const std::function<void(zidivar_lib::audio::ReportQueue&)>& f) override {
    std::lock_guard lock(reports_mutex_);
    reports_locked = true;
    f(*this);
    reports_locked = false;
  }
  void spawn_session_report() override { ++report_threads; }
  void file_problem_row(std::uint64_t session, std::string sentence) override {
    std::lock_guard lock(mutex_);
    if (session == verdict_session) outcome = OutcomeLevel::problem;
    problem_rows.emplace_back(session, std::move(sentence));
    changed_.notify_all();
  }

  // Waits until `done` holds (checked under the lock) or five seconds pass.
  template <class F>
  bool wait_for(F done) {
    // done runs with mutex_ held and must not call read(), which would lock it again. A change
    // made without notifying, as in raise_outcome(), is noticed only at the next wake-up or the
    // deadline.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, scaled(generous()), [&] { return done(); });
  }
  template <class F>
  auto read(F f) {
    std::lock_guard lock(mutex_);
    return f();
  }

 private:
  void raise_outcome(std::uint64_t session, OutcomeLevel level) override {
    std::lock_guard lock(mutex_);
    if (!reports_locked) throw std::logic_error("the verdict was raised outside the report lock");
    // The level can only rise here, whereas file_problem_row() sets problem outright.
    if (session == verdict_session && outcome < level) outcome = level;
  }
  void queue_session_report(ReportRow row) override {
    if (!reports_locked) throw std::logic_error("a report was queued outside the report lock");
    queued.push_back(std::move(row));
    // Only the latest 32 rows stay: the 33rd pushes out the oldest.
    if (queued.size() > 32) queued.erase(queued.begin());
  }

  std::mutex mutex_;
  std::mutex reports_mutex_;
  std::condition_variable changed_;
};

}  // namespace zidivar_test
