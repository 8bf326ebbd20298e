#pragma once
// The speech library's real calls on the stand-in model, with each run capped
// at a few tokens.
#include <memory>

#include "transcribe/engine.h"
#include "transcribe/whisper_api.h"

namespace zidivar_lib::transcribe {

// The library's calls as they are, but for a cap on the tokens of a run: the
// stand-in's random weights never end a segment by themselves, and uncapped
// they would spend minutes on meaningless text.
class CappedState final : public WhisperState {
 public:
  explicit CappedState(std::unique_ptr<WhisperState> real) : real_(std::move(real)) {}
  int pcm_to_mel(std::span<const float> s, int t) override { return real_->pcm_to_mel(s, t); }
  int lang_auto_detect(int t, std::span<float> p) override { return real_->lang_auto_detect(t, p); }
  int full(const whisper_full_params& params, std::span<const float> samples) override {
    whisper_full_params capped = params;
    capped.max_tokens = 6;
    capped.temperature_inc = 0.0f;
    seen = params;
    return real_->full(capped, samples);
  }
  int n_segments() override { return real_->n_segments(); }
  const char* segment_text(int i) override { return real_->segment_text(i); }
  std::int64_t segment_t0(int i) override { return real_->segment_t0(i); }
  std::int64_t segment_t1(int i) override { return real_->segment_t1(i); }
  float segment_no_speech_prob(int i) override { return real_->segment_no_speech_prob(i); }
  int n_tokens(int i) override { return real_->n_tokens(i); }
  whisper_token_data token_data(int i, int j) override { return real_->token_data(i, j); }
  const char* token_text(int i, int j) override { return real_->token_text(i, j); }
  int full_lang_id() override { return real_->full_lang_id(); }

  static inline whisper_full_params seen{};

 private:
  std::unique_ptr<WhisperState> real_;
};

class CappedApi final : public WhisperApi {
 public:
  explicit CappedApi(std::unique_ptr<WhisperApi> real) : real_(std::move(real)) {}
  std::unique_ptr<WhisperState> init_state() override {
    auto state = real_->init_state();
    return state ? std::make_unique<CappedState>(std::move(state)) : nullptr;
  }
  int n_text_ctx() override { return real_->n_text_ctx(); }
  int tokenize(const char* t, whisper_token* out, int n) override { return real_->tokenize(t, out, n); }
  const char* token_to_str(whisper_token t) override { return real_->token_to_str(t); }
  whisper_token token_eot() override { return real_->token_eot(); }
  int lang_max_id() override { return real_->lang_max_id(); }
  const char* lang_str(int id) override { return real_->lang_str(id); }
  whisper_full_params full_default_params() override { return real_->full_default_params(); }

 private:
  std::unique_ptr<WhisperApi> real_;
};

// A loaded model whose decodes go through CappedApi.
class CappedModel final : public SpeechModel {
 public:
  explicit CappedModel(std::shared_ptr<const SpeechModel> real) : real_(std::move(real)) {}
  bool is_multilingual() const override { return real_->is_multilingual(); }
  std::unique_ptr<WhisperApi> api() const override { return std::make_unique<CappedApi>(real_->api()); }

 private:
  std::shared_ptr<const SpeechModel> real_;
};

}  // namespace zidivar_lib::transcribe
