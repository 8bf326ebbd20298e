#pragma once
// The whole recording of one Polished dictation to delivered text, on its own
// thread "zidivar-stt": one decode, the shared finishing steps, the History
// row and the transcription event, then typing, the delivery and what the
// user must be told when it did not arrive.
#include <cstdint>
#include <optional>
#include <string_view>

#include "transcribe/transcriber.h"
#include "worker/delivery_seam.h"
#include "worker/finishing.h"

namespace zidivar_lib::worker {

// What the state machine hands over on entering thinking.
struct TranscriptionJob {
  App* app = nullptr;
  Samples samples;  // 16 kHz mono; may be empty
  // Taken under the Transcriber's lock at the hand-over; a model that loads
  // or changes later does not affect this job.
  std::optional<transcribe::LoadedModel> model;
  std::uint64_t session = 0;
  // Empty members: the program's own delivery decision, paste wait and notices.
  DeliverySeam delivery;
};

inline constexpr std::string_view no_model_sentence =
    "The speech model isn't loaded yet — wait for it to finish, then try again.";
inline constexpr std::string_view decode_failed_sentence =
    "Transcription failed. A very long recording is the usual cause — try shorter sessions or Live mode.";

// "Your microphone caught about {} seconds ..." with the speech rounded to the nearest second, halves up.
std::string silent_model_sentence(std::uint32_t speech_ms);

// Owns the job; the samples and the engine reference are released before it returns.
void run_transcription(TranscriptionJob job);

// Makes run_transcription the machine's "zidivar-stt" body.
void install_polished_transcription();

}  // namespace zidivar_lib::worker
