#pragma once
// The changes to the pill that the dictation machine posts. The controller
// that reduces them into the pill's snapshot is reached through `pill_update`.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "audio/neighbours.h"
#include "lib/app_state.h"

namespace zidivar_lib::pill {

enum class SessionPhase : std::uint8_t {
  starting,
  awaiting,
  nosignal,
  listening,
  holding,
  disconnected,
  disconnected_typing,
  transcribing,
  typing,
  finalizing,
};
std::string_view phase_name(SessionPhase phase);  // "starting" ... "finalizing"

enum class SessionCutoff : std::uint8_t { silence, explicit_stop };
std::string_view cutoff_name(SessionCutoff cutoff);  // "silence", "explicit-stop"

struct ShortcutPressed {
  bool operator==(const ShortcutPressed&) const = default;
};
struct QueuedSet {
  std::uint64_t session_id = 0;
  bool queued = false;
  bool operator==(const QueuedSet&) const = default;
};
struct SessionOpened {
  std::uint64_t session_id = 0;
  SessionCutoff cutoff = SessionCutoff::silence;
  bool operator==(const SessionOpened&) const = default;
};
struct SessionPhaseSet {
  std::uint64_t session_id = 0;
  SessionPhase phase = SessionPhase::transcribing;
  bool operator==(const SessionPhaseSet&) const = default;
};
struct SessionReleased {
  std::uint64_t session_id = 0;
  bool operator==(const SessionReleased&) const = default;
};
struct MicSignal {
  std::uint64_t session_id = 0;
  SessionPhase signal = SessionPhase::listening;
  bool operator==(const MicSignal&) const = default;
};
struct IssueRaised {
  std::string message;
  std::uint64_t session_id = 0;
  bool operator==(const IssueRaised&) const = default;
};

// The silence cutoff changed; `zero`: no auto-stop on silence.
struct SilenceSet {
  bool zero = false;
  bool operator==(const SilenceSet&) const = default;
};

// A session's settled result: the pill's result face.
struct SessionResult {
  std::uint64_t session_id = 0;
  StopReason reason = StopReason::explicit_;
  audio::OutcomeLevel outcome = audio::OutcomeLevel::delivered;
  bool operator==(const SessionResult&) const = default;
};

// The shortcut keycaps are shown on the pill, or not.
struct KeycapsSet {
  bool shown = true;
  bool operator==(const KeycapsSet&) const = default;
};

using PillEvent = std::variant<ShortcutPressed, QueuedSet, SessionOpened, SessionPhaseSet, SessionReleased, MicSignal,
                               IssueRaised, SilenceSet, KeycapsSet, SessionResult>;

// "ShortcutPressed", "QueuedSet(3, on)", "SessionPhaseSet(3, transcribing)": for logs and tests.
std::string describe(const PillEvent& event);

}  // namespace zidivar_lib::pill
