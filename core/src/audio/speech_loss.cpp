/*
 * Keeps a locked count of destroyed samples per session, and turns all kinds of loss into one
 * total at 16 kHz and a sentence for the user. take empties what peek only reads.
 */
#include "audio/speech_loss.h"

#include <fmt/format.h>

#include "audio/resample.h"

namespace zidivar_lib::audio {

void SpeechLossLedger::add(std::uint64_t session, std::uint64_t samples) {
  if (samples == 0) return;
  std::lock_guard guard(mutex_);
  samples_[session] += samples;
}

std::uint64_t SpeechLossLedger::take(std::uint64_t session) {
  std::lock_guard guard(mutex_);
  auto it = samples_.find(session);
  const std::uint64_t taken = it == samples_.end() ? 0 : it->second;
  // upper_bound includes the session itself: with entries 3, 5 and 7, taking 5 leaves only 7.
  samples_.erase(samples_.begin(), samples_.upper_bound(session));
  return taken;
}

std::uint64_t SpeechLossLedger::peek(std::uint64_t session) const {
  std::lock_guard guard(mutex_);
  auto it = samples_.find(session);
  return it == samples_.end() ? 0 : it->second;
}

SpeechLossLedger& speech_destroyed() {
  static SpeechLossLedger ledger;
  return ledger;
}

std::uint64_t lost_speech_samples(const SpeechLoss& loss) {
  std::uint64_t callback = loss.callback_frames;
  // Half the rate is added to round to the nearest sample: 50 frames at 48000 Hz become 17. A rate
  // of 0 would divide by zero, so those frames count unscaled.
  if (loss.device_rate != 0 && loss.device_rate != recording_rate)
    callback = (loss.callback_frames * recording_rate + loss.device_rate / 2) / loss.device_rate;
  return loss.destroyed_samples + callback + loss.resampler_frames;
}

std::string lost_speech_sentence(std::uint64_t samples) {
  return fmt::format(
      "About {:.1f}s of what you said couldn't be transcribed — the computer fell behind. Try Polished mode for long "
      "dictations.",
      static_cast<double>(samples) / recording_rate);
}

}  // namespace zidivar_lib::audio
