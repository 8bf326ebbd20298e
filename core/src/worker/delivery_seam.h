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

#include "lib/app_state.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::worker {

// Line breaks put around a delivered text: none, "\n" or "\n\n".
enum class BreakCount : std::uint8_t { none = 0, one = 1, two = 2 };

// Why a delivery that was not typed was held back.
enum class InjectOutcome : std::uint8_t {
  Yes,
  YesUnverified,
  YesLate,
  SupersededBySession,
  TargetMoved,
  PillHasFocus,
  OurWindowHasFocus,
  ShellHasFocus,
  NoTextField,
  ClipboardBusy,
};

// What one delivery came to.
struct InjectResult {
  enum class Kind : std::uint8_t { Typed, Withheld, Unanswered, Cancelled, EngineError };
  Kind kind = Kind::Typed;
  InjectOutcome outcome = InjectOutcome::Yes;  // Withheld
  bool repeat = false;                         // Withheld(ClipboardBusy)
  std::string error;                           // EngineError

  static InjectResult typed() { return {}; }
  static InjectResult withheld(InjectOutcome why, bool repeat = false) { return {Kind::Withheld, why, repeat, {}}; }
  static InjectResult unanswered() { return {Kind::Unanswered, InjectOutcome::Yes, false, {}}; }
  static InjectResult cancelled() { return {Kind::Cancelled, InjectOutcome::Yes, false, {}}; }
  static InjectResult engine_error(std::string text) { return {Kind::EngineError, InjectOutcome::Yes, false, std::move(text)}; }
};

// Why one dictation's text, or one chunk of it, was not simply delivered, in
// its fixed order.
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

struct DictationFailure {
  FailureKind kind = FailureKind::NoAudio;
  std::uint32_t speech_ms = 0;  // SilentModel
  bool repeat = false;          // ClipboardBusy
  std::string text;             // InjectFailed: the facility's error text
  bool operator==(const DictationFailure&) const = default;
};

// "NoAudio", "SilentModel { speech_ms: 2400 }", …: the debug form the logs use.
std::string failure_debug_name(const DictationFailure& failure);

// The failure a delivery result stands for; none for Typed and Cancelled.
std::optional<DictationFailure> failure_of(const InjectResult& result);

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
  std::function<std::optional<std::string>(const DictationFailure&)> notice_headline;
  // Raises the session's verdict and files the failure in History.
  std::function<void(platform::App&, std::uint64_t session, const DictationFailure&,
                     const std::optional<std::string>& row_id, const std::string& sentence)>
      record_outcome;
  // The pending notice naming the row, and its announcement.
  std::function<void(platform::App&, const std::string& sentence, const std::string& headline,
                     const std::string& row_id)>
      raise_notice;
};

// Empty members take their stand-ins: nothing is delivered (every text is
// withheld as unanswered, so it stays in History and is reported), the wait
// ends at once, and no failure has a sentence yet.
DeliverySeam complete(DeliverySeam seam);

// `zidivar://inject-error` {session_id, error} to every window; a failed emit is dropped.
void emit_inject_error(platform::App& app, std::uint64_t session, std::string_view sentence);

}  // namespace zidivar_lib::worker
