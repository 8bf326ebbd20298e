#pragma once
// The per-dictation audio thread "zidivar-listen": device packets become the
// session's 16 kHz recording, every 16 ms frame of it is judged for speech,
// and the worker decides when the session ends by itself (silence, no speech,
// no sound, a lost device, the session cap). On the way it feeds the meter
// and the live captions and hands speech over as Live chunks and Polished
// segments; at the end it flushes the tail, trims trailing silence, files the
// session's report sentences and asks the machine to leave listening when
// the ending was its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/capture.h"
#include "audio/chunk.h"
#include "audio/meter.h"
#include "audio/neighbours.h"
#include "audio/segment_handshake.h"
#include "audio/session_threads.h"
#include "audio/vad.h"
#include "lib/state_registry.h"
#include "platform/microphone.h"

namespace zidivar_lib::audio {

inline constexpr std::uint64_t live_session_cap = 57'600'000;     // 60 minutes
inline constexpr std::uint64_t polished_session_cap = 9'600'000;  // 10 minutes
inline constexpr std::size_t caption_batch_samples = 6400;

// A packet a queued dictation recorded before its session began.
struct KeptPacket {
  std::chrono::steady_clock::time_point arrived;
  std::vector<float> samples;
};

// The worker opens the chosen microphone itself.
struct OpenMicrophone {
  std::optional<std::string> stored;  // none: the system default
};
// A queued dictation's stream, already open (or its failed opening), with what it kept.
struct HandedOverStream {
  std::expected<CaptureInput, std::string> input = std::unexpected(std::string());
  std::deque<KeptPacket> kept;
};
using AudioSource = std::variant<OpenMicrophone, HandedOverStream>;

// The worker's side of the live-caption channel.
struct CaptionFeed {
  Sender<std::vector<std::int16_t>> sender;
  std::vector<std::int16_t> batch;
  std::uint64_t dropped = 0;
  bool closed = false;
};

// Waits that tests shorten.
struct ListenTimings {
  std::chrono::milliseconds packet_wait{50};
  std::chrono::milliseconds dead_device{10'000};
  std::chrono::milliseconds lost_device_hold{2'000};
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
inline SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Everything a session hands its worker but the audio source.
struct ListenArgs {
  std::uint64_t session_id = 0;
  std::uint32_t silence_ms = 2000;  // 0: keep listening until stopped
  bool live = false;                // Live ("instant") or Polished ("flow")
  bool long_dictation_hold = true;
  SharedFlag stop = make_flag();
  SharedFlag discard = make_flag();
  SharedFlag drain_started = make_flag();
  const Atomic<bool>* pill_interaction = nullptr;  // raised while the pill is dragged
  std::shared_ptr<PhaseCell> phase = std::make_shared<PhaseCell>();
  std::shared_ptr<FallbackCell> fallback = std::make_shared<FallbackCell>();
  Sender<Chunk> chunks;
  Sender<MeterFrame> meter;
  std::optional<CaptionFeed> captions;
  std::chrono::steady_clock::time_point dictation_start = std::chrono::steady_clock::now();
  bool has_target = false;  // a delivery target the hold watcher could compare

  std::shared_ptr<Neighbours> neighbours;
  platform::Microphones* microphones = nullptr;  // none: the system's
  DetectorFactory detector = make_voice_activity_detector;
  SpawnThread spawn = spawn_named_thread;
  SegmentHandshake* handshake = &segment_handshake();
  ListenTimings timings;
};

// Runs to the session's end on the calling thread and answers the recording:
// the whole of it for a Polished session that was not handed over in
// segments, what is left after the handed-over front otherwise, and nothing
// after a failed opening.
std::vector<std::int16_t> listen_worker(ListenArgs args, AudioSource source);

}  // namespace zidivar_lib::audio
