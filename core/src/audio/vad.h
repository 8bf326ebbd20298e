#pragma once
// The voice-activity detector: a speech probability for every 16 ms frame
// (256 samples) of the 16 kHz recording. The real one runs the Silero VAD v5
// network through the ONNX runtime; tests give scripted ones.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace zidivar_lib::audio {

inline constexpr std::size_t vad_frame_samples = 256;
inline constexpr float speech_threshold = 0.5f;

// One detector per session: it remembers what it heard, so frames go in in order.
class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  // 0 … 1 for the next 256 samples.
  virtual float speech_probability(std::span<const std::int16_t> frame) = 0;
};

using DetectorFactory = std::function<std::unique_ptr<VoiceActivityDetector>()>;

struct SileroFiles {
  std::filesystem::path model;    // silero_vad_v5.onnx
  std::filesystem::path runtime;  // libonnxruntime.so
};
// Where the set-up put them.
SileroFiles default_silero_files();

// The network is trained on windows of 512 samples with 64 samples of context
// before each. Two copies of its state run interleaved, each on windows that
// end at every other frame, so every 256-sample frame gets its own score from
// a window the network knows, without waiting for the next frame.
// The model file is checked against its known SHA-256 before it is used.
std::expected<std::unique_ptr<VoiceActivityDetector>, std::string> make_silero_detector(
    const SileroFiles& files = default_silero_files());

// Stands in when the network cannot be loaded: the frame's loudness, so that
// a dictation still hears speech and stops on silence.
std::unique_ptr<VoiceActivityDetector> make_level_detector();

// The Silero detector, or the loudness one after logging once why the network
// could not be loaded.
std::unique_ptr<VoiceActivityDetector> make_voice_activity_detector();

}  // namespace zidivar_lib::audio
