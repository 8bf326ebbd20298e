#pragma once
// What the capture side asks of the subsystems around it: the dictation
// machine (an ending the capture side decided), delivery (the session's
// verdict and its queue of report rows) and the history (error rows). The
// set-up wires the real ones in; until they exist, tests give their own.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "state/state_holder.h"

namespace zidivar_lib::audio {

// Releases once what it stands for (one delivery counted as in flight, or one
// pending delivery to settle) when it is destroyed, whatever path ends it.
class DeliveryGuard {
 public:
  DeliveryGuard() = default;
  explicit DeliveryGuard(std::function<void()> release) : release_(std::move(release)) {}
  DeliveryGuard(DeliveryGuard&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  DeliveryGuard& operator=(DeliveryGuard&& other) noexcept {
    if (this != &other) {
      run();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  DeliveryGuard(const DeliveryGuard&) = delete;
  DeliveryGuard& operator=(const DeliveryGuard&) = delete;
  ~DeliveryGuard() { run(); }

  bool empty() const { return !release_; }

 private:
  void run() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }
  std::function<void()> release_;
};

// A session's delivery outcome, worst last.
enum class OutcomeLevel : std::uint8_t { delivered = 0, nothing_heard = 1, no_sound = 2, unconfirmed = 3, problem = 4 };

enum class RowSeverity { notice, problem };

struct ReportRow {
  std::string sentence;
  RowSeverity severity = RowSeverity::problem;
};

// Offered while the report queue's lock is held.
class ReportQueue {
 public:
  virtual ~ReportQueue() = default;
  // Raises the session's outcome to `level` when the verdict is still that
  // session's and its outcome is lower; takes the verdict's lock inside.
  virtual void raise_outcome(std::uint64_t session, OutcomeLevel level) = 0;
  // Queues one history error row; the queue keeps the newest 32.
  virtual void queue_session_report(ReportRow row) = 0;
  // Marks, under the verdict's lock, that the session lost its microphone
  // when the verdict is still that session's.
  virtual void mark_device_lost(std::uint64_t session) { (void)session; }
};

class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // The machine: on the main thread, under the start gate, moves a session
  // that is still current from listening to `target` as an automatic stop.
  virtual std::expected<void, std::string> post_auto_stop(std::uint64_t session, state::AppState target,
                                                          std::uint32_t trailing_silence_ms) = 0;

  // Delivery: counts one more delivery of the session as in flight when the
  // verdict belongs to it; the guard takes it back.
  virtual std::optional<DeliveryGuard> hold_delivery_activity(std::uint64_t session) = 0;
  // Delivery, under the verdict's lock: when it belongs to the session, one
  // more undecided delivery and its waiters woken. Answers whether it counted.
  virtual bool count_undecided_delivery(std::uint64_t session) = 0;
  // Delivery, under the verdict's lock: when it still belongs to the session,
  // the last delivery is marked done and one undecided delivery is taken back
  // (never below zero); its waiters are woken.
  virtual void settle_undecided_delivery(std::uint64_t session) = 0;
  // Delivery: runs `f` holding the report queue's lock.
  virtual void with_pending_reports(const std::function<void(ReportQueue&)>& f) = 0;
  // Delivery: starts the thread that files the queued rows in the history.
  virtual void spawn_session_report() = 0;
  // Delivery and history: the session's outcome becomes a problem and the
  // sentence a history error row.
  virtual void file_problem_row(std::uint64_t session, std::string sentence) = 0;

  // The machine: where a stop of the listening session leads, claiming the
  // stop in the segment handshake. Until the machine answers itself: idle for
  // a Live or a segmented session, thinking for any other Polished one.
  virtual state::AppState explicit_stop_target(std::uint64_t session, bool live);

  // The pill: the session's microphone phase ("awaiting", "listening", …).
  virtual void pill_mic_phase(std::uint64_t session, std::string_view phase) {
    (void)session;
    (void)phase;
  }
  // The pill: the chosen microphone was missing and `using_` opened instead.
  virtual void pill_mic_fallback(std::uint64_t session, const std::string& chosen,
                                 const std::optional<std::string>& using_) {
    (void)session;
    (void)chosen;
    (void)using_;
  }
};

}  // namespace zidivar_lib::audio
