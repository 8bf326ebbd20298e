#pragma once
// What the chunk worker needs of delivery: the one gate every dictated text
// passes (`inject_for_session`), the wait for the previous paste, and the
// user-facing side of a failed delivery (the outcome filed in History, the
// pending notice, the inject-error event). Delivery installs the real ones;
// until then each member stands in with what a missing facility would do.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "deliver/decision.h"
#include "notice/texts.h"
#include "lib/app_state.h"
#include "verdict/verdict.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::worker {

using BreakCount = deliver::LineBreak;
using deliver::InjectResult;
using InjectOutcome = inject::InjectOutcome::Kind;
using verdict::DictationFailure;
using verdict::FailureKind;

// "NoAudio", "SilentModel { speech_ms: 2400 }", …: the debug form the logs use.
std::string failure_debug_name(const DictationFailure& failure);

// The failure a delivery result stands for; none for Typed and Cancelled.
inline std::optional<DictationFailure> failure_of(const InjectResult& result) { return deliver::dictation_failure(result); }

struct DeliverySeam {
  // Blocking; takes and releases the session gate itself.
  std::function<InjectResult(platform::App&, std::uint64_t session, const std::string& text, BreakCount leading,
                             BreakCount trailing)>
      inject_for_session;
  // Before a further chunk: waits until the previous paste was read; the time spent.
  std::function<std::chrono::milliseconds(std::optional<InjectMode> method, std::uint64_t session)>
      wait_for_paste_read;
  // The notice sentence and headline of a failure, when it has them.
  std::function<std::optional<std::string>(const DictationFailure&)> delivery_notice_text;
  std::function<std::optional<notice::NoticeCard>(const DictationFailure&)> notice_headline;
  // Raises the session's verdict and files the failure in History.
  std::function<void(platform::App&, std::uint64_t session, const DictationFailure&,
                     const std::optional<std::string>& row_id, const std::string& sentence)>
      record_outcome;
  // The pending notice naming the row, and its announcement.
  std::function<void(platform::App&, const std::string& sentence, const notice::NoticeCard& card,
                     const std::string& row_id)>
      raise_notice;
};

// Empty members take the program's own: the delivery decision, the paste
// wait, the notice texts, the verdict's filing and the pending notice.
DeliverySeam complete(DeliverySeam seam);

}  // namespace zidivar_lib::worker
