#include "worker/delivery_seam.h"

#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "lib/log.h"
#include "platform/shell.h"

namespace zidivar_lib::worker {
namespace {

std::string_view kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::NoAudio: return "NoAudio";
    case FailureKind::NoSpeech: return "NoSpeech";
    case FailureKind::ModelUnavailable: return "ModelUnavailable";
    case FailureKind::InferenceFailed: return "InferenceFailed";
    case FailureKind::SilentModel: return "SilentModel";
    case FailureKind::Hallucination: return "Hallucination";
    case FailureKind::PromptEcho: return "PromptEcho";
    case FailureKind::EmptyAfterTransforms: return "EmptyAfterTransforms";
    case FailureKind::TooLateToInject: return "TooLateToInject";
    case FailureKind::TargetMoved: return "TargetMoved";
    case FailureKind::PillInTheWay: return "PillInTheWay";
    case FailureKind::OurWindowInTheWay: return "OurWindowInTheWay";
    case FailureKind::ShellInTheWay: return "ShellInTheWay";
    case FailureKind::NoTextField: return "NoTextField";
    case FailureKind::InjectFailed: return "InjectFailed";
    case FailureKind::DeliveryUnanswered: return "DeliveryUnanswered";
    case FailureKind::ClipboardBusy: return "ClipboardBusy";
  }
  return "NoAudio";
}

}  // namespace

std::string failure_debug_name(const DictationFailure& failure) {
  switch (failure.kind) {
    case FailureKind::SilentModel: return fmt::format("SilentModel {{ speech_ms: {} }}", failure.speech_ms);
    case FailureKind::ClipboardBusy: return fmt::format("ClipboardBusy {{ repeat: {} }}", failure.repeat);
    // The facility's text is not ours to log.
    case FailureKind::InjectFailed: return "InjectFailed(..)";
    default: return std::string(kind_name(failure.kind));
  }
}

std::optional<DictationFailure> failure_of(const InjectResult& result) {
  using Kind = InjectResult::Kind;
  switch (result.kind) {
    case Kind::Typed:
    case Kind::Cancelled: return std::nullopt;
    case Kind::Unanswered: return DictationFailure{FailureKind::DeliveryUnanswered};
    case Kind::EngineError: return DictationFailure{.kind = FailureKind::InjectFailed, .text = result.error};
    case Kind::Withheld: break;
  }
  switch (result.outcome) {
    case InjectOutcome::TargetMoved: return DictationFailure{FailureKind::TargetMoved};
    case InjectOutcome::PillHasFocus: return DictationFailure{FailureKind::PillInTheWay};
    case InjectOutcome::OurWindowHasFocus: return DictationFailure{FailureKind::OurWindowInTheWay};
    case InjectOutcome::ShellHasFocus: return DictationFailure{FailureKind::ShellInTheWay};
    case InjectOutcome::NoTextField: return DictationFailure{FailureKind::NoTextField};
    case InjectOutcome::ClipboardBusy:
      return DictationFailure{.kind = FailureKind::ClipboardBusy, .repeat = result.repeat};
    case InjectOutcome::Yes:
    case InjectOutcome::YesUnverified:
    case InjectOutcome::SupersededBySession:
    case InjectOutcome::YesLate: return DictationFailure{FailureKind::TooLateToInject};
  }
  return DictationFailure{FailureKind::TooLateToInject};
}

DeliverySeam complete(DeliverySeam seam) {
  if (!seam.inject_for_session) {
    seam.inject_for_session = [](platform::App&, std::uint64_t session, const std::string&, BreakCount,
                                 BreakCount) {
      static std::atomic<bool> said{false};
      if (!said.exchange(true)) {
        log::warn("zidivar_lib::inject", "inject (session {}): text delivery is not built yet — text kept in History",
                  session);
      }
      return InjectResult::unanswered();
    };
  }
  if (!seam.wait_for_paste_read) {
    seam.wait_for_paste_read = [](std::optional<InjectMode>, std::uint64_t) { return std::chrono::milliseconds(0); };
  }
  if (!seam.delivery_notice_text) seam.delivery_notice_text = [](const DictationFailure&) { return std::nullopt; };
  if (!seam.notice_headline) seam.notice_headline = [](const DictationFailure&) { return std::nullopt; };
  if (!seam.record_outcome) {
    seam.record_outcome = [](platform::App&, std::uint64_t, const DictationFailure&,
                             const std::optional<std::string>&, const std::string&) {};
  }
  if (!seam.raise_notice) {
    seam.raise_notice = [](platform::App&, const std::string&, const std::string&, const std::string&) {};
  }
  return seam;
}

void emit_inject_error(platform::App& app, std::uint64_t session, std::string_view sentence) {
  nlohmann::ordered_json payload;
  payload["session_id"] = session;
  payload["error"] = std::string(sentence);
  (void)app.emit(events::inject_error, payload);
}

}  // namespace zidivar_lib::worker
