#pragma once
// One dictation's capture as the machine holds it: the arguments its listen
// worker starts with, the flags shared with that worker, and stopping or
// cancelling it, which waits for the worker and takes its recording back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/channel.h"
#include "audio/chunk.h"
#include "audio/devices.h"
#include "audio/state.h"
#include "lib/app_state.h"
#include "lib/state_registry.h"
#include "lib/threads.h"
#include "session_open/capture.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::audio {

inline constexpr std::size_t meter_channel_size = 8;
inline constexpr std::size_t preview_channel_size = 16;
inline constexpr std::size_t preview_batch_samples = 6400;
inline constexpr std::uint8_t phase_not_reported = 6;

// One voice-activity frame for the meter.
struct MeterFrame {
  bool speech = false;
  float level = 0;  // RMS against the 16-bit full scale, at most 1.0
};

using Flag = std::shared_ptr<std::atomic<bool>>;
using MicFallbackSlot = std::shared_ptr<Locked<std::optional<MicFallback>>>;
using PhaseCell = std::shared_ptr<std::atomic<std::uint8_t>>;

struct ListenArgs {
  bool target_not_observed = false;
  session_open::AppIdentity app_identity;
  platform::App* app = nullptr;
  Sender<Chunk> chunks;
  Sender<MeterFrame> meter;
  std::uint64_t session_id = 0;
  std::optional<Sender<std::vector<std::int16_t>>> preview;
  std::vector<std::int16_t> preview_buffer;  // room for one batch
  Flag stop;
  Flag discard;
  PillInteraction* pill_interaction = nullptr;
  PhaseCell phase;
  MicFallbackSlot fallback;
  Flag drain;
  std::uint64_t session = 0;  // the id again, as the worker's own records carry it
  std::uint32_t silence_ms = 0;  // 0: keep listening until stopped
  bool live = false;
  bool long_dictation_hold = false;
  std::optional<std::string> mic_name;
  std::chrono::steady_clock::time_point start_instant;
};

// What a listen thread leaves behind when it ends: its kept recording, or the
// message of the fault that ended it early.
struct ListenOutcome {
  std::mutex mutex;
  std::vector<std::int16_t> samples;
  std::optional<std::string> panic;
};

struct ListenSession {
  Flag stop;
  Flag discard;
  Flag drain;
  std::optional<JoinHandle> thread;  // none when no thread could be started
  std::shared_ptr<ListenOutcome> outcome;
};

// Runs a listen thread's body and leaves its recording, or the message of the
// fault that ended it, in `outcome`.
void run_listen_body(ListenOutcome& outcome, const std::function<std::vector<std::int16_t>()>& body);

// Raises the stop flag, waits for the worker and answers its recording
// (nothing when the worker failed or never ran).
std::vector<std::int16_t> stop_listen_session(ListenSession& session);
// The same after raising the discard flag, so what was not sent is dropped.
std::vector<std::int16_t> cancel_listen_session(ListenSession& session);

}  // namespace zidivar_lib::audio
