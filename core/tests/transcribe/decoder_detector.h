#pragma once
// The program's voice-activity detector (Silero on the ONNX runtime) as the
// decoder takes it: both score one 256-sample frame between 0 and 1.
#include <memory>
#include <span>

#include "audio/vad.h"
#include "transcribe/decode.h"

namespace zidivar_test {

class DecoderDetector final : public zidivar_lib::transcribe::SpeechDetector {
 public:
  explicit DecoderDetector(std::unique_ptr<zidivar_lib::audio::VoiceActivityDetector> inner)
      : inner_(std::move(inner)) {}
  float speech_probability(std::span<const std::int16_t> frame) override { return inner_->speech_probability(frame); }

 private:
  std::unique_ptr<zidivar_lib::audio::VoiceActivityDetector> inner_;
};

// A fresh Silero detector per decode; only call once make_silero_detector() loads.
inline zidivar_lib::transcribe::DetectorFactory silero_decoder_detector() {
  return [] { return std::make_unique<DecoderDetector>(std::move(*zidivar_lib::audio::make_silero_detector())); };
}

}  // namespace zidivar_test
