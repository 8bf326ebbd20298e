#pragma once
// Shared state objects that live at the top of the program rather than in one
// module: the running session's facts, a few switches and the two gates.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/state_registry.h"

namespace zidivar_lib {

enum class DictationMode { instant, flow };
enum class InjectMode { paste, type };
enum class StopReason { auto_, explicit_, cancel };
// "auto", "explicit", "cancel".
constexpr std::string_view stop_reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::auto_: return "auto";
    case StopReason::explicit_: return "explicit";
    case StopReason::cancel: return "cancel";
  }
  return "explicit";
}

struct ListenSession;      // one dictation's capture
struct CaptureSnapshot;    // the application in front when a session opened

// The Live chunk worker's seam between one chunk of a session and the next.
// Each names its session: a value of another session reads as absent.
struct Continuation {
  std::uint64_t session = 0;
  std::optional<bool> ended_sentence;  // the last chunk typed ended with . ! or ?
};
struct SeamMark {
  bool valid = false;  // cleared when a delivery of the session goes wrong
  std::uint64_t session = 0;
  std::uint32_t trailing_ms = 0;  // the pause the last chunk was cut at
};
// How many line breaks end what has been typed of a session: 1 or 2.
struct SpokenBreak {
  std::uint64_t session = 0;
  std::uint8_t breaks = 0;
};

struct AudioSession : Locked<std::shared_ptr<ListenSession>> {
  static constexpr std::string_view type_name = "zidivar_lib::AudioSession";
};

// None: the system's default microphone.
struct SelectedMic : Locked<std::optional<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::SelectedMic";
};

// The delivery method and the trailing-space switch, each under its own lock.
struct InjectSettings {
  static constexpr std::string_view type_name = "zidivar_lib::InjectSettings";
  Locked<InjectMode> mode{InjectMode::paste};
  Locked<bool> trailing_space{true};
};

struct SessionDictationMode : Locked<std::optional<DictationMode>> {
  static constexpr std::string_view type_name = "zidivar_lib::SessionDictationMode";
};

struct SessionRoutingState : Locked<std::optional<std::uint64_t>> {
  static constexpr std::string_view type_name = "zidivar_lib::SessionRoutingState";
};

struct SessionEnd : Locked<std::optional<std::chrono::steady_clock::time_point>> {
  static constexpr std::string_view type_name = "zidivar_lib::SessionEnd";
};

struct SessionTrailingSilenceMs : Locked<std::uint64_t> {
  static constexpr std::string_view type_name = "zidivar_lib::SessionTrailingSilenceMs";
};

// Held while a session opens and while its text is delivered.
struct SessionGate : Gate {
  static constexpr std::string_view type_name = "zidivar_lib::SessionGate";
};

struct CaptureApp : Locked<std::shared_ptr<const CaptureSnapshot>> {
  static constexpr std::string_view type_name = "zidivar_lib::CaptureApp";
};

struct ContinuationState : Locked<std::optional<Continuation>> {
  static constexpr std::string_view type_name = "zidivar_lib::ContinuationState";
};

struct SeamSilence : Locked<std::optional<SeamMark>> {
  static constexpr std::string_view type_name = "zidivar_lib::SeamSilence";
};

struct TrailingBreak : Locked<std::optional<SpokenBreak>> {
  static constexpr std::string_view type_name = "zidivar_lib::TrailingBreak";
};

struct LastStopReason : Locked<StopReason> {
  static constexpr std::string_view type_name = "zidivar_lib::LastStopReason";
  LastStopReason() : Locked(StopReason::explicit_) {}
};

// Ids of cancelled sessions, newest last, at most 16.
struct CancelledSessions : Locked<std::deque<std::uint64_t>> {
  static constexpr std::string_view type_name = "zidivar_lib::CancelledSessions";
};

struct PersistHistory : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::PersistHistory";
};

// The sentence saying a history file is still on disk although saving is off.
struct HistoryOnDisk : Locked<std::optional<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::HistoryOnDisk";
};

struct HistoryUnreadable : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::HistoryUnreadable";
};

// Files that still hold the user's text and could not be removed: lines
// "{source}: {line}", and a generation that grows at every recording.
struct LeftoverReport {
  std::vector<std::string> lines;
  std::uint64_t generation = 0;
};
struct DiskLeftovers : Locked<LeftoverReport> {
  static constexpr std::string_view type_name = "zidivar_lib::DiskLeftovers";
};

struct OnboardingSeen : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::OnboardingSeen";
};

struct UpdateAutoCheck : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::UpdateAutoCheck";
  UpdateAutoCheck() : Atomic(true) {}
};

struct SettingsSchema : Atomic<std::uint32_t> {
  static constexpr std::string_view type_name = "zidivar_lib::SettingsSchema";
  SettingsSchema() : Atomic(1) {}
};

struct LaunchAtLogin : Atomic<bool> {
  static constexpr std::string_view type_name = "zidivar_lib::LaunchAtLogin";
  LaunchAtLogin() : Atomic(true) {}
};

// Taken by every start, stop and cancel of a dictation.
struct StartGate : Gate {
  static constexpr std::string_view type_name = "zidivar_lib::StartGate";
};

}  // namespace zidivar_lib
