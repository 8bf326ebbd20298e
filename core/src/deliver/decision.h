#pragma once
// The one gate every dictated text of a session passes on its way into
// another application: whether it may still be delivered, by which method and
// with which options, the text as it is handed over, and what came of it. The
// callers turn a result that is not "typed" into what the user sees.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "inject/typing.h"
#include "session_open/capture.h"
#include "verdict/verdict.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::deliver {

inline constexpr std::string_view worker_target = "zidivar_lib::worker";

// Line breaks to put before or after a text.
enum class LineBreak : std::uint8_t { none, one, two };

struct InjectResult {
  enum class Kind : std::uint8_t { Typed, Withheld, Unanswered, Cancelled, EngineError };
  Kind kind = Kind::Typed;
  inject::InjectOutcome outcome;  // Withheld: why
  std::string error;               // EngineError: the sentence for the user
  std::optional<verdict::PartlyTyped> partly;  // Withheld or EngineError part-way through typing

  static InjectResult typed() { return {}; }
  static InjectResult cancelled() { return {Kind::Cancelled, {}, {}, {}}; }
  static InjectResult unanswered() { return {Kind::Unanswered, {}, {}, {}}; }
  static InjectResult withheld_for(inject::InjectOutcome outcome, std::optional<verdict::PartlyTyped> partly = {}) {
    return {Kind::Withheld, outcome, {}, std::move(partly)};
  }
  static InjectResult withheld(inject::InjectOutcome::Kind why, bool repeat = false) {
    return withheld_for({.kind = why, .repeat = repeat});
  }
  static InjectResult engine_error(std::string text, std::optional<verdict::PartlyTyped> partly = {}) {
    return {Kind::EngineError, {}, std::move(text), std::move(partly)};
  }
};
std::string_view result_word(InjectResult::Kind kind);  // "Typed", "Withheld", ...

// The failure a result is filed as; none for Typed and Cancelled.
std::optional<verdict::DictationFailure> dictation_failure(const InjectResult& result);

// Holds SessionGate for the whole run; the caller waits for the previous
// paste's read first, outside the gate.
InjectResult inject_for_session(platform::App& app, std::uint64_t session, const std::string& text,
                                LineBreak leading, LineBreak trailing);

// The delivered form of a text: trimmed, with its breaks and the trailing
// space; none when there is nothing to deliver.
struct TextOptions {
  InjectMode method = InjectMode::paste;
  bool flatten = false;
  bool trailing_space = true;
};
std::optional<std::string> prepare_text(const std::string& text, LineBreak leading, LineBreak trailing,
                                        const TextOptions& options);

struct InjectErrorPayload {
  std::uint64_t session_id = 0;
  std::string error;
};
nlohmann::ordered_json to_json(const InjectErrorPayload& payload);
// `zidivar://inject-error` to every window; the callers drop a failed emit.
bool emit_inject_error(platform::App& app, const InjectErrorPayload& payload);

// The last press on the pill, when there was one since start-up.
struct PillGestureSeen {
  enum class Kind { button, body };
  Kind kind = Kind::button;
  std::chrono::milliseconds age{0};
};
// The pill's record of its last press; none until the pill installs its reader.
void set_pill_gesture_reader(std::function<std::optional<PillGestureSeen>()> reader);
bool pill_gesture_reader_installed();

struct ReportFacts {
  std::string headline;
  std::string detail;
  std::uint64_t session = 0;
  session_open::AppIdentity aimed_at;
  session_open::WindowIdentity window_at_open;
  session_open::AppIdentity front_app;
  session_open::WindowIdentity front_window;
  std::optional<PillGestureSeen> gesture;
  std::optional<session_open::TargetAim> aim;  // none: the session had no snapshot of its own
  std::chrono::system_clock::time_point at = std::chrono::system_clock::now();
};
std::string format_session_report(const ReportFacts& facts);

// What the target check compares, what it saw, and the outcome it recorded
// when it stopped a delivery.
struct TargetWatch {
  session_open::AppIdentity aimed_at;
  bool aim_not_observed = false;
  std::optional<session_open::WindowReference> reference;  // the target window, when the session recorded it
  std::optional<std::uint64_t> expected_window;            // the one window of ours a dictation may type into
  std::optional<inject::InjectOutcome> outcome;
  std::optional<std::pair<session_open::AppIdentity, session_open::WindowIdentity>> seen;
};
// The check paste and typing call before the chord and while typing.
bool still_on_target(TargetWatch& watch);

}  // namespace zidivar_lib::deliver
