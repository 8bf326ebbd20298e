#pragma once
// The listen worker's voice-activity detector as the decoder takes it: both
// score one 256-sample frame between 0 and 1.
#include <memory>
#include <span>

#include "audio/vad.h"
#include "transcribe/decode.h"

namespace zidivar_lib::transcribe {

class VadSpeechDetector final : public SpeechDetector {
 public:
  explicit VadSpeechDetector(std::unique_ptr<audio::VoiceActivityDetector> inner) : inner_(std::move(inner)) {}
  float speech_probability(std::span<const std::int16_t> frame) override { return inner_->speech_probability(frame); }

 private:
  std::unique_ptr<audio::VoiceActivityDetector> inner_;
};

// A fresh detector per decode: Silero, or the loudness one when the network cannot load.
inline DetectorFactory program_speech_detector() {
  return [] { return std::make_unique<VadSpeechDetector>(audio::make_voice_activity_detector()); };
}

}  // namespace zidivar_lib::transcribe
