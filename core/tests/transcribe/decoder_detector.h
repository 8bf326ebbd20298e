#pragma once
// The program's voice-activity detector (Silero on the ONNX runtime) as the
// decoder takes it: both score one 256-sample frame between 0 and 1.
#include <memory>
#include <span>

#include "audio/vad.h"
#include "transcribe/decode.h"
#include "transcribe/speech_gate.h"

namespace zidivar_test {

using DecoderDetector = zidivar_lib::transcribe::VadSpeechDetector;

// A fresh Silero detector per decode; only call once make_silero_detector() loads.
inline zidivar_lib::transcribe::DetectorFactory silero_decoder_detector() {
  return [] { return std::make_unique<DecoderDetector>(std::move(*zidivar_lib::audio::make_silero_detector())); };
}

}  // namespace zidivar_test
