#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/channel.h"
#include "audio/listen_session.h"
#include "lib/state_registry.h"
#include "lib/threads.h"
#include "session_open/capture.h"

namespace zidivar_lib::machine {

// A dictation queued while the previous one is thinking or typing: its
// microphone is already open on its own "zidivar-listen" thread, which waits
// for the session's arguments on `start` and discards its audio when `start`
// is dropped.
struct QueuedStart {
  session_open::ForegroundSnapshot foreground;  // the application in front at the press
  session_open::WindowIdentity window;          // not recorded
  audio::Sender<audio::ListenArgs> start;
  std::chrono::steady_clock::time_point pressed;
  std::optional<JoinHandle> thread;
  std::shared_ptr<audio::ListenOutcome> outcome;
  std::uint64_t behind_session = 0;
};

// The next dictation, queued while another is thinking or typing.
struct QueuedDictation : Locked<std::unique_ptr<QueuedStart>> {
  static constexpr std::string_view type_name = "zidivar_lib::machine::QueuedDictation";
};

// The session whose "Not typed" notice keeps the machine in typing.
struct TypingLinger : Locked<std::optional<std::uint64_t>> {
  static constexpr std::string_view type_name = "zidivar_lib::machine::TypingLinger";
};

// Which of a Polished session's two endings won: a stop claimed first keeps
// the whole recording for thinking, a segment handed over first sends the
// rest through the chunk stream.
struct SegmentHandshakeRecord {
  std::uint64_t session = 0;
  bool stop_claimed = false;
  bool segmented = false;
};

// The one process-wide handshake.
Locked<SegmentHandshakeRecord>& segment_handshake();

// The listen worker's side, before its first Flow segment: marks the session
// segmented and answers true only while the handshake names `session` and no
// stop was claimed.
bool claim_first_segment(std::uint64_t session);

}  // namespace zidivar_lib::machine
