#pragma once
// Typed delivery: the text enters the application in front as synthetic key
// presses, one character at a time, never touching the clipboard unless the
// keyboard refuses a character and the rest is pasted. Also the
// delivery decision's answer about one attempt and two of its log helpers.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "inject/paste.h"
#include "inject/routing.h"

namespace zidivar_lib::inject {

// The answer about one delivery attempt, in declaration order.
struct InjectOutcome {
  enum class Kind : std::uint8_t {
    Yes,
    YesUnverified,
    SupersededBySession,
    YesLate,
    TargetMoved,
    PillHasFocus,
    OurWindowHasFocus,
    ClipboardBusy,
    ShellHasFocus,
    NoTextField,
  };
  Kind kind = Kind::YesUnverified;
  std::optional<std::chrono::milliseconds> since_recording;  // YesUnverified; none while still recording
  bool repeat = false;                                       // ClipboardBusy
};
std::string_view inject_outcome_word(InjectOutcome::Kind kind);

inline constexpr auto typing_settle = std::chrono::milliseconds(10);

// Delivers the rest of a text another way, when the keyboard refused one of its characters.
using PasteRest = std::function<DeliveryStep(const std::string& rest)>;

// Blocking; the caller holds SessionGate. Where the keystroke facility can
// still press keys but refuses a character (the desktop portal's keyboard),
// the text from that character on goes to `paste_rest`.
DeliveryStep type_text(const std::string& text, const TargetCheck& target_check, const PasteRest& paste_rest = {});

// What the user reads when the desktop refused ZidiVar the keyboard: `verb`
// is "typed" or "pasted"; `typed` of `total` characters had arrived.
std::string keyboard_refused_sentence(std::string_view verb, std::size_t typed = 0, std::size_t total = 0);

void log_typed_without_identity(std::optional<std::chrono::milliseconds> since_recording);

using session_open::describe_window_identity;

}  // namespace zidivar_lib::inject
