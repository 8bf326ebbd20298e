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
                          const std::string&) {
      verdict::raise_verdict(app.state().state<verdict::DeliveryVerdict>(), session,
                             verdict::SessionOutcome::problem);
      return failure.kind == DeliveryFailureKind::InjectFailed ? failure.error : std::string(not_typed_sentence);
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
  using K = DeliveryFailureKind;
  switch (result.kind) {
    case InjectResult::Kind::Typed:
    case InjectResult::Kind::Cancelled: return std::nullopt;
    case InjectResult::Kind::Unanswered: return DeliveryFailure{K::DeliveryUnanswered};
    case InjectResult::Kind::EngineError: return DeliveryFailure{K::InjectFailed, false, result.error};
    case InjectResult::Kind::Withheld: break;
  }
  switch (result.withheld) {
    case WithheldReason::SupersededBySession: return DeliveryFailure{K::TooLateToInject};
    case WithheldReason::TargetMoved: return DeliveryFailure{K::TargetMoved};
    case WithheldReason::PillHasFocus: return DeliveryFailure{K::PillInTheWay};
    case WithheldReason::OurWindowHasFocus: return DeliveryFailure{K::OurWindowInTheWay};
    case WithheldReason::ShellHasFocus: return DeliveryFailure{K::ShellInTheWay};
    case WithheldReason::NoTextField: return DeliveryFailure{K::NoTextField};
    case WithheldReason::ClipboardBusy: return DeliveryFailure{K::ClipboardBusy, result.repeat};
  }
  return DeliveryFailure{K::TooLateToInject};
}

bool failure_lingers(DeliveryFailureKind kind) {
  switch (kind) {
    case DeliveryFailureKind::TooLateToInject:
    case DeliveryFailureKind::TargetMoved:
    case DeliveryFailureKind::DeliveryUnanswered: return false;
    case DeliveryFailureKind::PillInTheWay:
    case DeliveryFailureKind::OurWindowInTheWay:
    case DeliveryFailureKind::ShellInTheWay:
    case DeliveryFailureKind::NoTextField:
    case DeliveryFailureKind::ClipboardBusy:
    case DeliveryFailureKind::InjectFailed: return true;
  }
  return false;
}

void install_session_delivery(SessionDelivery delivery) {
  auto filled = std::make_shared<const SessionDelivery>(with_stand_ins(std::move(delivery)));
  std::lock_guard guard(installed().mutex);
  installed().current = std::move(filled);
}

std::shared_ptr<const SessionDelivery> session_delivery() {
  std::lock_guard guard(installed().mutex);
  return installed().current;
}

}  // namespace zidivar_lib::worker
