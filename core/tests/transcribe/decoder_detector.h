#pragma once
// The program's voice-activity detector (Silero on the ONNX runtime) as the
// decoder takes it.
#include "audio/vad.h"
#include "transcribe/decode_gate.h"

namespace zidivar_test {

// A fresh Silero detector per decode; only call once make_silero_detector() loads.
inline zidivar_lib::transcribe::DetectorFactory silero_decoder_detector() {
  return [] { return zidivar_lib::transcribe::as_decode_gate(std::move(*zidivar_lib::audio::make_silero_detector())); };
}

}  // namespace zidivar_test
