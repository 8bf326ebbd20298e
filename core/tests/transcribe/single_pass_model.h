#pragma once
// The real speech library on a loaded model, run in one greedy pass: no
// temperature fallback and, when asked, a token cap. The stand-in model's
// random weights never end a segment by themselves, so without this a decode
// on it repeats at every fallback temperature to the full context; the
// library's own decoding is what runs either way.
#include <memory>

#include "transcribe/engine.h"

namespace zidivar_test {

class SinglePassApi final : public zidivar_lib::transcribe::WhisperApi {
 public:
  SinglePassApi(std::unique_ptr<WhisperApi> inner, int max_tokens) : inner_(std::move(inner)), max_tokens_(max_tokens) {}
  std::unique_ptr<zidivar_lib::transcribe::WhisperState> init_state() override { return inner_->init_state(); }
  int n_text_ctx() override { return inner_->n_text_ctx(); }
  int tokenize(const char* text, whisper_token* tokens, int n_max) override {
    return inner_->tokenize(text, tokens, n_max);
  }
  const char* token_to_str(whisper_token token) override { return inner_->token_to_str(token); }
  whisper_token token_eot() override { return inner_->token_eot(); }
  int lang_max_id() override { return inner_->lang_max_id(); }
  const char* lang_str(int id) override { return inner_->lang_str(id); }
  whisper_full_params full_default_params() override {
    whisper_full_params params = inner_->full_default_params();
    params.temperature_inc = 0.0f;
    if (max_tokens_ > 0) params.max_tokens = max_tokens_;
    return params;
  }

 private:
  std::unique_ptr<WhisperApi> inner_;
  int max_tokens_;
};

class SinglePassModel final : public zidivar_lib::transcribe::SpeechModel {
 public:
  // `max_tokens` 0: as many as the library allows.
  SinglePassModel(std::shared_ptr<const SpeechModel> inner, int max_tokens)
      : inner_(std::move(inner)), max_tokens_(max_tokens) {}
  bool is_multilingual() const override { return inner_->is_multilingual(); }
  std::unique_ptr<zidivar_lib::transcribe::WhisperApi> api() const override {
    return std::make_unique<SinglePassApi>(inner_->api(), max_tokens_);
  }

 private:
  std::shared_ptr<const SpeechModel> inner_;
  int max_tokens_;
};

}  // namespace zidivar_test
