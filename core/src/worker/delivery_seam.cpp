/*
 * Names delivery failures for the log and completes a DeliverySeam with the program's own
 * functions. failure_debug_name handles the kinds that need special wording and leaves the rest to
 * kind_name. complete goes through the seam member by member and fills only the empty ones, so a
 * caller can replace a single step and still get a seam whose every member can be called.
 */
#include "worker/delivery_seam.h"

#include <fmt/format.h>

#include "inject/paste.h"
#include "notice/texts.h"
#include "lib/log.h"
#include "platform/shell.h"

namespace zidivar_lib::worker {
namespace {

// There is no default label, so a compiler that checks switches over enums can point out a kind
// added without a name here.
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

// The doubled braces are how fmt writes a literal brace, while the inner {} takes the number.
std::string failure_debug_name(const DictationFailure& failure) {
  switch (failure.kind) {
    case FailureKind::SilentModel: return fmt::format("SilentModel {{ speech_ms: {} }}", failure.speech_ms);
    case FailureKind::ClipboardBusy: return fmt::format("ClipboardBusy {{ repeat: {} }}", failure.repeat);
    // The facility's text is not ours to log.
    case FailureKind::InjectFailed: return "InjectFailed(..)";
    default: return std::string(kind_name(failure.kind));
  }
}

DeliverySeam complete(DeliverySeam seam) {
  if (!seam.inject_for_session) seam.inject_for_session = &deliver::inject_for_session;
  if (!seam.wait_for_paste_read) seam.wait_for_paste_read = &inject::wait_for_paste_read;
  if (!seam.delivery_notice_text) seam.delivery_notice_text = &notice::delivery_notice_text;
  if (!seam.notice_headline) seam.notice_headline = &notice::notice_headline;
  // The verdict is recorded first, because what record_delivery_outcome returns is the very thing
  // that gets filed in History.
  if (!seam.record_outcome) {
    seam.record_outcome = [](platform::App& app, std::uint64_t session, const DictationFailure& failure,
                             const std::optional<std::string>& row_id, const std::string& sentence) {
      verdict::file_outcome_in_history(
          app.state(),
          verdict::record_delivery_outcome(app.state().state<verdict::DeliveryVerdict>(), session, failure, row_id,
                                           sentence));
    };
  }
  // The notice has to be pending before it is announced: announce_notice receives only the app,
  // not the sentence or the card.
  if (!seam.raise_notice) {
    seam.raise_notice = [](platform::App& app, const std::string& sentence, const notice::NoticeCard& card,
                           const std::string& row_id) {
      notice::set_pending_notice(app, sentence, card, row_id);
      notice::announce_notice(app);
    };
  }
  return seam;
}

}  // namespace zidivar_lib::worker
