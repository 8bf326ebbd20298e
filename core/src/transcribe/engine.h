#pragma once
// The loaded speech model as the transcription paths use it, and how a model
// gets loaded: from a file in the models folder or from the image built into
// the executable.
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "transcribe/decode.h"
#include "transcribe/whisper_api.h"

namespace zidivar_lib::transcribe {

// A loaded whisper.cpp context, freed when the last holder lets go. Decodes
// share it read-only, each on a state of its own.
class SpeechModel {
 public:
  virtual ~SpeechModel() = default;
  virtual bool is_multilingual() const = 0;
  // The library's calls on this context; valid while the model lives.
  virtual std::unique_ptr<WhisperApi> api() const = 0;
};

// Loads models; the error names the kind of failure.
class ModelLoader {
 public:
  virtual ~ModelLoader() = default;
  virtual std::expected<std::shared_ptr<const SpeechModel>, std::string> load_file(
      const std::filesystem::path& path) = 0;
  virtual std::expected<std::shared_ptr<const SpeechModel>, std::string> load_image(
      std::span<const unsigned char> image) = 0;
};

// whisper.cpp on the processor: no GPU, no flash attention, device 0, no DTW token timing.
std::shared_ptr<ModelLoader> whisper_loader();

// Keeps the library's own chatter, which names model paths, off standard error.
void silence_whisper_log();

// What the transcription paths decode with.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  virtual bool is_multilingual() const = 0;
  virtual std::expected<DecodeResult, std::string> transcribe(const DecodeRequest& request) const = 0;
};

// The one engine: a whisper.cpp model and its catalog's no-timestamps flag.
class WhisperEngine final : public SpeechEngine {
 public:
  WhisperEngine(std::shared_ptr<const SpeechModel> model, bool no_timestamps, DetectorFactory detector)
      : model_(std::move(model)), no_timestamps_(no_timestamps), detector_(std::move(detector)) {}

  bool is_multilingual() const override { return model_->is_multilingual(); }
  std::expected<DecodeResult, std::string> transcribe(const DecodeRequest& request) const override;

  bool no_timestamps() const { return no_timestamps_; }

 private:
  std::shared_ptr<const SpeechModel> model_;
  bool no_timestamps_;
  DetectorFactory detector_;
};

}  // namespace zidivar_lib::transcribe
