/*
 * Relays what a session's worker reports: judged frames arrive through a channel, while the phase
 * byte and the fallback sit in shared cells that the loop polls. Each pass looks at both cells
 * before it waits for a frame, so a change is passed on even when no frames flow. The loop ends
 * when the channel reports disconnected, and one last look at the cells follows.
 */
#include "audio/meter.h"

#include <chrono>
#include <cmath>

#include "lib/events.h"

namespace zidivar_lib::audio {

std::optional<std::string_view> pill_phase_name(std::uint8_t cell) {
  switch (static_cast<MicPhase>(cell)) {
    case MicPhase::awaiting: return "awaiting";
    case MicPhase::listening: return "listening";
    case MicPhase::holding: return "holding";
    case MicPhase::no_signal: return "nosignal";
    case MicPhase::disconnected: return "disconnected";
    case MicPhase::disconnected_typing: return "disconnected-typing";
    default: return std::nullopt;
  }
}

// Check and write share one lock, so the first caller wins and a later one leaves the stored value
// alone.
bool FallbackCell::fill(MicFallback fallback) {
  std::lock_guard lock(mutex_);
  if (value_) return false;
  value_ = std::move(fallback);
  return true;
}

std::optional<MicFallback> FallbackCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

nlohmann::ordered_json vad_event_payload(const MeterFrame& frame) {
  nlohmann::ordered_json payload;
  payload["speech"] = frame.speech;
  payload["level"] = std::isfinite(frame.level) ? nlohmann::ordered_json(frame.level) : nlohmann::ordered_json(nullptr);
  payload["session_id"] = frame.session_id;
  return payload;
}

void vad_meter_thread(std::shared_ptr<Neighbours> neighbours, Receiver<MeterFrame> frames,
                      std::shared_ptr<FallbackCell> fallback, std::shared_ptr<PhaseCell> phase,
                      std::uint64_t session_id) {
  // Same as the cell's initial value, so nothing is sent until the worker sets a phase.
  std::uint8_t last_phase = static_cast<std::uint8_t>(MicPhase::starting);
  bool fallback_told = false;
  auto tell_fallback = [&] {
    if (fallback_told) return;
    if (auto f = fallback->get()) {
      neighbours->pill_mic_fallback(session_id, f->chosen, f->using_);
      fallback_told = true;
    }
  };
  auto tell_phase = [&] {
    const std::uint8_t now = phase->value.load();
    if (now == last_phase) return;
    last_phase = now;
    if (auto name = pill_phase_name(now)) neighbours->pill_mic_phase(session_id, *name);
  };
  for (;;) {
    tell_fallback();
    tell_phase();
    // The bound keeps the cells polled on a quiet channel. Phases that come and go within one wait
    // are not seen: awaiting, listening, holding sends just holding.
    auto r = frames.recv_for(std::chrono::milliseconds(100));
    if (r.status == RecvStatus::disconnected) break;
    if (r.status != RecvStatus::received) continue;
    (void)events::emit_to_all(events::vad, vad_event_payload(*r.value));  // a failed emit is ignored
  }
  // A short session may end before a pass saw what it reported.
  tell_fallback();
  tell_phase();
}

}  // namespace zidivar_lib::audio
