#pragma once
// A loaded model whose decodes answer from a script: the real decoding
// rules (voice gate, priming, language, loop guard) over the scripted speech
// library, with a detector that hears speech where the test says.
#include <memory>
#include <mutex>

#include "transcribe/engine.h"
#include "transcribe/scripted_whisper.h"
#include "transcribe/transcriber.h"

namespace zidivar_test {

class ScriptedModel final : public zidivar_lib::transcribe::SpeechModel {
 public:
  ScriptedModel(ScriptedWhisper script, bool multilingual) : script_(std::move(script)), multilingual_(multilingual) {}
  bool is_multilingual() const override { return multilingual_; }
  // Every decode gets its own copy of the script, as each gets its own state.
  std::unique_ptr<zidivar_lib::transcribe::WhisperApi> api() const override {
    std::lock_guard guard(mutex_);
    return std::make_unique<ScriptedWhisper>(script_);
  }

 private:
  mutable std::mutex mutex_;
  ScriptedWhisper script_;
  bool multilingual_;
};

inline zidivar_lib::transcribe::LoadedModel scripted_model(
    ScriptedWhisper script, bool multilingual = false,
    zidivar_lib::transcribe::DetectorFactory detector = detector_hearing_speech()) {
  auto model = std::make_shared<ScriptedModel>(std::move(script), multilingual);
  return {.origin = {},
          .engine = std::make_shared<zidivar_lib::transcribe::WhisperEngine>(std::move(model), false,
                                                                            std::move(detector))};
}

inline ScriptedWhisper script_saying(const std::string& text) {
  ScriptedWhisper script;
  script.runs.push_back(run_saying(text));
  return script;
}

}  // namespace zidivar_test
