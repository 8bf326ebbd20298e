#pragma once
// Every change to the pill is one of these events, posted through
// `pill_update` and reduced by the controller into the pill's snapshot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/neighbours.h"
#include "lib/app_state.h"

namespace zidivar_lib::pill {

// Phases 0 to 4 are the ones with the microphone open.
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
constexpr bool microphone_open(SessionPhase phase) { return phase <= SessionPhase::holding; }

enum class SessionCutoff : std::uint8_t { silence, explicit_stop };
std::string_view cutoff_name(SessionCutoff cutoff);  // "silence", "explicit-stop"

// What the capture side reports of its microphone, in the meter's order.
enum class MicSignalKind : std::uint8_t { disconnected, disconnected_typing, awaiting, nosignal, listening, holding };
// "disconnected", "disconnected-typing", "awaiting", "nosignal", "listening", "holding"; none for anything else.
std::optional<MicSignalKind> mic_signal_from_name(std::string_view name);

enum class StartAvailability : std::uint8_t { ready, model_loading };
std::string_view start_name(StartAvailability start);  // "ready", "model-loading"

enum class SlotAction : std::uint8_t { open_zemopad };

using SessionOutcome = audio::OutcomeLevel;
std::string_view outcome_name(SessionOutcome outcome);  // "delivered" ... "problem"

struct MicFallback {
  std::string chosen;
  std::optional<std::string> using_;
  bool operator==(const MicFallback&) const = default;
};

struct PinnedLoaded {
  bool pinned = false;
  bool operator==(const PinnedLoaded&) const = default;
};
struct PinnedSet {
  bool pinned = false;
  bool operator==(const PinnedSet&) const = default;
};
struct SlotLoaded {
  std::optional<SlotAction> slot;
  bool operator==(const SlotLoaded&) const = default;
};
struct SlotSet {
  std::optional<SlotAction> slot;
  bool operator==(const SlotSet&) const = default;
};
// `zero`: the silence cutoff is 0, so a session keeps listening until stopped.
struct SilenceLoaded {
  bool zero = false;
  bool operator==(const SilenceLoaded&) const = default;
};
struct SilenceSet {
  bool zero = false;
  bool operator==(const SilenceSet&) const = default;
};
struct KeycapsLoaded {
  bool shown = true;
  bool auto_hidden = false;
  bool operator==(const KeycapsLoaded&) const = default;
};
struct KeycapsSet {
  bool shown = true;
  bool operator==(const KeycapsSet&) const = default;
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
struct MicSignal {
  std::uint64_t session_id = 0;
  MicSignalKind signal = MicSignalKind::listening;
  bool operator==(const MicSignal&) const = default;
};
struct QueuedSet {
  std::uint64_t session_id = 0;
  bool queued = false;
  bool operator==(const QueuedSet&) const = default;
};
struct MicFallbackSet {
  MicFallback fallback;
  std::uint64_t session_id = 0;
  bool operator==(const MicFallbackSet&) const = default;
};
struct IssueRaised {
  std::string message;
  std::uint64_t session_id = 0;
  bool operator==(const IssueRaised&) const = default;
};
// A session's settled result: the pill's result face.
struct SessionResult {
  std::uint64_t session_id = 0;
  SessionOutcome outcome = SessionOutcome::delivered;
  StopReason reason = StopReason::explicit_;
  bool operator==(const SessionResult&) const = default;
};
struct ResultExpired {
  std::uint64_t session_id = 0;
  std::uint64_t revision = 0;
  bool operator==(const ResultExpired&) const = default;
};
struct SessionReleased {
  std::uint64_t session_id = 0;
  bool operator==(const SessionReleased&) const = default;
};
struct ShortcutPressed {
  bool operator==(const ShortcutPressed&) const = default;
};
struct CollapseDue {
  std::uint64_t revision = 0;
  bool operator==(const CollapseDue&) const = default;
};
struct Summoned {
  bool operator==(const Summoned&) const = default;
};
struct SummonEnded {
  std::uint64_t token = 0;
  bool operator==(const SummonEnded&) const = default;
};
struct AttentionDue {
  std::uint64_t revision = 0;
  bool operator==(const AttentionDue&) const = default;
};
struct RendererSynced {
  std::string renderer_id;
  bool operator==(const RendererSynced&) const = default;
};
struct Rendered {
  std::string renderer_id;
  std::uint64_t revision = 0;
  bool operator==(const Rendered&) const = default;
};
// The registered dictation chord's keycap labels; none when no chord is registered.
struct ShortcutChanged {
  std::optional<std::vector<std::string>> keys;
  bool operator==(const ShortcutChanged&) const = default;
};
struct StartAvailabilitySet {
  StartAvailability start = StartAvailability::ready;
  bool operator==(const StartAvailabilitySet&) const = default;
};
// Repeats the window decision and changes nothing else.
struct WindowRecheck {
  bool operator==(const WindowRecheck&) const = default;
};

using PillEvent =
    std::variant<PinnedLoaded, PinnedSet, SlotLoaded, SlotSet, SilenceLoaded, SilenceSet, KeycapsLoaded, KeycapsSet,
                 SessionOpened, SessionPhaseSet, MicSignal, QueuedSet, MicFallbackSet, IssueRaised, SessionResult,
                 ResultExpired, SessionReleased, ShortcutPressed, CollapseDue, Summoned, SummonEnded, AttentionDue,
                 RendererSynced, Rendered, ShortcutChanged, StartAvailabilitySet, WindowRecheck>;

// "ShortcutPressed", "QueuedSet(3, on)", "SessionPhaseSet(3, transcribing)": for logs and tests.
// Messages, microphone names and keycap labels are left out.
std::string describe(const PillEvent& event);

}  // namespace zidivar_lib::pill
