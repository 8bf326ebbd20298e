#pragma once
// The capture's voice-activity detector as the decoder takes it: both score
// one 256-sample frame of 16 kHz audio between 0 and 1.
#include <memory>

#include "audio/vad.h"
#include "transcribe/decode.h"

namespace zidivar_lib::transcribe {

std::unique_ptr<SpeechDetector> as_decode_gate(std::unique_ptr<audio::VoiceActivityDetector> detector);

}  // namespace zidivar_lib::transcribe
