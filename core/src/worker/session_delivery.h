#pragma once
// The per-session delivery decision as the transcription paths reach it: one
// call that hands a session's text to paste or typed delivery and says what
// came of it, and the reports the paths make from that answer. The delivery
// subsystem installs its decision; until then a delivery answers that this
// build cannot type, so the text stays in History and the user is told.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "verdict/verdict.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::worker {

// Line breaks before or after a text: none, "\n" or "\n\n".
enum class LineBreaks : std::uint8_t { none = 0, one = 1, two = 2 };

// Why a text was held back.
enum class WithheldReason : std::uint8_t {
  SupersededBySession,
  TargetMoved,
  PillHasFocus,
  OurWindowHasFocus,
  ShellHasFocus,
  NoTextField,
  ClipboardBusy,
};

struct InjectResult {
  enum class Kind : std::uint8_t { Typed, Withheld, Unanswered, Cancelled, EngineError };
  Kind kind = Kind::Typed;
  WithheldReason withheld = WithheldReason::SupersededBySession;  // Withheld
  bool repeat = false;                                            // Withheld(ClipboardBusy)
  std::string error;                                              // EngineError: the facility's text
};

// What a refused or failed delivery is filed as, with the facility's text
// for InjectFailed.
struct DeliveryFailure {
  verdict::DictationFailure failure;
  std::string error;
};

// None for Typed and Cancelled.
std::optional<DeliveryFailure> delivery_failure(const InjectResult& result);

// True for the failures whose session keeps the "Not typed" notice on screen.
bool failure_lingers(verdict::FailureKind kind);

struct SessionDelivery {
  // Holding SessionGate for the whole attempt: the text with its breaks into
  // the session's target.
  std::function<InjectResult(platform::App&, std::uint64_t session, const std::string& text, LineBreaks leading,
                             LineBreaks trailing)>
      inject_for_session;
  // Waits until the previous paste was read (none: the session's own method unknown).
  std::function<void(platform::App&, std::uint64_t session)> wait_for_paste_read;
  // The failure's notice sentence, recorded on the verdict and filed against
  // the transcript row; answers the sentence.
  std::function<std::string(platform::App&, std::uint64_t session, const DeliveryFailure& failure,
                            const std::string& row_id)>
      report_failure;
};

inline constexpr std::string_view delivery_unavailable_error =
    "ZidiVar can't type into other applications in this build yet — the text is saved in History.";

// Replaces the steps; empty members take their stand-ins.
void install_session_delivery(SessionDelivery delivery);

// The steps in force, every member filled.
std::shared_ptr<const SessionDelivery> session_delivery();

}  // namespace zidivar_lib::worker
