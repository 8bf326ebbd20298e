#pragma once
// A dictation's handle on its listen worker thread, and the queued
// dictation's early listener that becomes a session's worker when its turn
// comes. The machine keeps the handle in `AudioSession`.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "audio/channel.h"
#include "audio/listen_worker.h"
#include "lib/threads.h"

namespace zidivar_lib {

// What the worker thread hands back when it ends.
struct ListenOutcome {
  std::mutex mutex;
  std::optional<std::vector<std::int16_t>> recording;
  std::optional<std::string> panic;  // the worker threw
};

struct ListenSession {
  audio::SharedFlag stop = audio::make_flag();
  audio::SharedFlag discard = audio::make_flag();
  audio::SharedFlag drain = audio::make_flag();  // raised by the worker when a drain ends the chunk stream
  std::optional<JoinHandle> thread;              // none when it could not be started
  std::shared_ptr<ListenOutcome> outcome = std::make_shared<ListenOutcome>();
};

}  // namespace zidivar_lib

namespace zidivar_lib::audio {

// A new session handle whose flags are the ones in `args` (made there when absent).
ListenSession listen_session_for(ListenArgs& args);

// Starts "zidivar-listen" running `listen_worker` and stores its handle in
// `session`; the error is the system's when no thread could be started.
std::expected<void, std::error_code> start_listen_worker(ListenSession& session, ListenArgs args, AudioSource source);

// Raise the stop flag (cancel: the discard flag first), wait for the worker to
// end and take its recording; nothing without a thread or after a panic.
std::vector<std::int16_t> stop_listen_session(ListenSession& session);
std::vector<std::int16_t> cancel_listen_session(ListenSession& session);

// The one message of a queued dictation's hand-over channel.
struct QueuedHandOver {
  ListenArgs args;
};

inline constexpr std::uint64_t queued_seconds_kept = 300;

// Body of a queued dictation's "zidivar-listen": opens the microphone at once
// and keeps what it records until the hand-over comes, then runs that
// session's worker here with the kept audio first. A closed sender without a
// message is a cancel: the audio is thrown away.
std::vector<std::int16_t> queued_listen_thread(Receiver<QueuedHandOver> hand_over, std::optional<std::string> stored,
                                               std::chrono::steady_clock::time_point dictation_start,
                                               platform::Microphones* microphones = nullptr);

// A queued dictation's listener as the dictation trigger keeps it.
struct QueuedListener {
  Sender<QueuedHandOver> hand_over;  // dropping it cancels the queued dictation
  std::optional<JoinHandle> thread;
  std::shared_ptr<ListenOutcome> outcome = std::make_shared<ListenOutcome>();
};

std::expected<QueuedListener, std::error_code> start_queued_listen_thread(
    std::optional<std::string> stored, std::chrono::steady_clock::time_point dictation_start,
    platform::Microphones* microphones = nullptr);

// The session opening: hands `args` to the waiting listener and answers the
// session's handle on it; answers `args` back when that thread has gone, so a
// fresh worker can be started with them.
std::expected<ListenSession, ListenArgs> hand_over_queued(QueuedListener& queued, ListenArgs args);

}  // namespace zidivar_lib::audio
