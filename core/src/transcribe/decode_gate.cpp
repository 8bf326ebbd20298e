/*
 * Lets a voice-activity detector from the audio side serve where the decoder expects its own
 * detector interface: a wrapper takes sole ownership of it and passes frames and scores through
 * unchanged.
 */
#include "transcribe/decode_gate.h"

namespace zidivar_lib::transcribe {
namespace {

class DecodeGate final : public SpeechDetector {
 public:
  explicit DecodeGate(std::unique_ptr<audio::VoiceActivityDetector> inner) : inner_(std::move(inner)) {}
  float speech_probability(std::span<const std::int16_t> frame) override { return inner_->speech_probability(frame); }

 private:
  std::unique_ptr<audio::VoiceActivityDetector> inner_;
};

}  // namespace

std::unique_ptr<SpeechDetector> as_decode_gate(std::unique_ptr<audio::VoiceActivityDetector> detector) {
  return std::make_unique<DecodeGate>(std::move(detector));
}

}  // namespace zidivar_lib::transcribe
