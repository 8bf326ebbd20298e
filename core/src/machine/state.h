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
// for the session's arguments and discards its audio when the listener's
// hand-over sender is dropped.
struct QueuedStart {
  session_open::ForegroundSnapshot foreground;  // the application in front at the press
  session_open::WindowIdentity window;          // the window in front at the press
  std::optional<session_open::WindowReference> platform_window;  // only for an observed aim
  audio::QueuedListener listener;
  std::chrono::steady_clock::time_point pressed;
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

}  // namespace zidivar_lib::machine
