#pragma once
// What a dictation's listen worker tells the rest of the program while it
// runs: a judged frame for the meter, the microphone phase for the pill, and
// that the chosen microphone was missing. The meter thread "zidivar-vad-meter"
// carries all three on: frames to the web UI as `zidivar://vad`, the phase
// and the fallback to the pill.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "audio/channel.h"
#include "audio/devices.h"
#include "audio/neighbours.h"

namespace zidivar_lib::audio {

// One judged 16 ms frame.
struct MeterFrame {
  std::uint64_t session_id = 0;
  float level = 0;  // root mean square / 32767, at most 1
  bool speech = false;
};

inline constexpr std::size_t meter_channel_size = 8;

// The microphone phase a session's worker reports, one shared byte.
enum class MicPhase : std::uint8_t {
  awaiting = 0,
  listening = 1,
  holding = 2,
  no_signal = 3,
  disconnected = 4,
  disconnected_typing = 5,
  starting = 6,
};

struct PhaseCell {
  std::atomic<std::uint8_t> value{static_cast<std::uint8_t>(MicPhase::starting)};
  void set(MicPhase p) { value.store(static_cast<std::uint8_t>(p)); }
  MicPhase get() const { return static_cast<MicPhase>(value.load()); }
};

// The pill's name of a phase; none for "starting", which the pill opens in.
std::optional<std::string_view> pill_phase_name(std::uint8_t cell);

// Filled once, by the worker, right after the microphone opened on another
// device than the chosen one; then only read.
class FallbackCell {
 public:
  // Answers false when it was already filled.
  bool fill(MicFallback fallback);
  std::optional<MicFallback> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<MicFallback> value_;
};

// `{speech, level, session_id}`; a level that is not a finite number is null.
nlohmann::ordered_json vad_event_payload(const MeterFrame& frame);

// Body of "zidivar-vad-meter": ends when the worker's side of the channel is gone.
void vad_meter_thread(std::shared_ptr<Neighbours> neighbours, Receiver<MeterFrame> frames,
                      std::shared_ptr<FallbackCell> fallback, std::shared_ptr<PhaseCell> phase,
                      std::uint64_t session_id);

}  // namespace zidivar_lib::audio
