/*
 * Keeps one process-wide set of delivery functions and translates an injection result into the
 * failure to report. An installed set has its empty members filled with fallbacks, and readers
 * take a shared snapshot of it under a mutex. Before any install the fallbacks alone are in place,
 * so a snapshot is never null. The failure derived from a result is what the set's report function
 * takes, and a separate test sorts failure kinds into lingering and not.
 */
#include "worker/session_delivery.h"

#include <mutex>

#include "lib/log.h"
#include "machine/machine.h"
#include "platform/shell.h"
#include "verdict/verdict.h"
#include "worker/finishing.h"

namespace zidivar_lib::worker {
namespace {

constexpr std::string_view not_typed_sentence = "ZidiVar couldn't type that dictation — it's saved in History.";

SessionDelivery with_stand_ins(SessionDelivery d) {
  if (!d.inject_for_session) {
    // Cancellation is tested before empty text, so a cancelled session with nothing to type yields
    // Cancelled, not Typed. Any other text ends as EngineError, so it never passes for delivered.
    d.inject_for_session = [](platform::App& app, std::uint64_t session, const std::string& text, LineBreaks,
                              LineBreaks) -> InjectResult {
      if (machine::is_session_cancelled(app, session)) return {.kind = InjectResult::Kind::Cancelled};
      if (text.empty()) return {.kind = InjectResult::Kind::Typed};
      return {.kind = InjectResult::Kind::EngineError, .error = std::string(delivery_unavailable_error)};
    };
  }
  if (!d.wait_for_paste_read) d.wait_for_paste_read = [](platform::App&, std::uint64_t) {};
  if (!d.report_failure) {
    d.report_failure = [](platform::App& app, std::uint64_t session, const DeliveryFailure& failure,
                          const std::string& row_id) {
      // Only InjectFailed brings its own error text; delivery_failure leaves it empty for the
      // other kinds.
      std::string sentence = failure.failure.kind == verdict::FailureKind::InjectFailed ? failure.error
                                                                                        : std::string(not_typed_sentence);
      StateRegistry& s = app.state();
      verdict::file_outcome_in_history(
          s, verdict::record_delivery_outcome(s.state<verdict::DeliveryVerdict>(), session, failure.failure, row_id,
                                              sentence));
      return sentence;
    };
  }
  return d;
}

struct Installed {
  std::mutex mutex;
  std::shared_ptr<const SessionDelivery> current = std::make_shared<const SessionDelivery>(with_stand_ins({}));
};
Installed& installed() {
  static Installed slot;
  return slot;
}

}  // namespace

std::optional<DeliveryFailure> delivery_failure(const InjectResult& result) {
  using K = verdict::FailureKind;
  const auto as = [](K kind, bool repeat = false) { return DeliveryFailure{{.kind = kind, .repeat = repeat}, {}}; };
  switch (result.kind) {
    case InjectResult::Kind::Typed:
    case InjectResult::Kind::Cancelled: return std::nullopt;
    case InjectResult::Kind::Unanswered: return as(K::DeliveryUnanswered);
    case InjectResult::Kind::EngineError: return DeliveryFailure{{.kind = K::InjectFailed}, result.error};
    // Only a withheld result goes on to the second switch, where its reason picks the kind.
    case InjectResult::Kind::Withheld: break;
  }
  switch (result.withheld) {
    case WithheldReason::SupersededBySession: return as(K::TooLateToInject);
    case WithheldReason::TargetMoved: return as(K::TargetMoved);
    case WithheldReason::PillHasFocus: return as(K::PillInTheWay);
    case WithheldReason::OurWindowHasFocus: return as(K::OurWindowInTheWay);
    case WithheldReason::ShellHasFocus: return as(K::ShellInTheWay);
    case WithheldReason::NoTextField: return as(K::NoTextField);
    case WithheldReason::ClipboardBusy: return as(K::ClipboardBusy, result.repeat);
  }
  // A reason outside the list still counts as a failure, because nullopt would read as typed or
  // cancelled.
  return as(K::TooLateToInject);
}

bool failure_lingers(verdict::FailureKind kind) {
  using K = verdict::FailureKind;
  switch (kind) {
    case K::PillInTheWay:
    case K::OurWindowInTheWay:
    case K::ShellInTheWay:
    case K::NoTextField:
    case K::ClipboardBusy:
    case K::InjectFailed: return true;
    default: return false;
  }
}

void install_session_delivery(SessionDelivery delivery) {
  // Filled before the lock is taken, so the mutex covers just the pointer swap.
  auto filled = std::make_shared<const SessionDelivery>(with_stand_ins(std::move(delivery)));
  std::lock_guard guard(installed().mutex);
  installed().current = std::move(filled);
}

// The returned pointer keeps its set alive and unchanged even if another is installed meanwhile.
std::shared_ptr<const SessionDelivery> session_delivery() {
  std::lock_guard guard(installed().mutex);
  return installed().current;
}

}  // namespace zidivar_lib::worker
