#pragma once
// The real speech library on a loaded model, run in one greedy pass: no
// temperature fallback and, when asked, a cap on the tokens of a run. The
// stand-in model's random weights never end a segment by themselves, so
// without this a decode on it repeats at every fallback temperature to the
// full context; the library's own decoding is what runs either way.
#include <memory>

#include "transcribe/engine.h"
#include "transcribe/whisper_api.h"

namespace zidivar_test {

// The library's calls as they are, but for the single pass and the cap; the
// parameters of the last run are kept for tests that read what was asked.
class SinglePassState final : public zidivar_lib::transcribe::WhisperState {
 public:
  SinglePassState(std::unique_ptr<WhisperState> real, int max_tokens) : real_(std::move(real)), max_tokens_(max_tokens) {}
  int pcm_to_mel(std::span<const float> s, int t) override { return real_->pcm_to_mel(s, t); }
  int lang_auto_detect(int t, std::span<float> p) override { return real_->lang_auto_detect(t, p); }
  int full(const whisper_full_params& params, std::span<const float> samples) override {
    seen = params;
    whisper_full_params single = params;
    single.temperature_inc = 0.0f;
    if (max_tokens_ > 0) single.max_tokens = max_tokens_;
    return real_->full(single, samples);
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
  int max_tokens_;
};

class SinglePassApi final : public zidivar_lib::transcribe::WhisperApi {
 public:
  SinglePassApi(std::unique_ptr<WhisperApi> real, int max_tokens) : real_(std::move(real)), max_tokens_(max_tokens) {}
  std::unique_ptr<zidivar_lib::transcribe::WhisperState> init_state() override {
    auto state = real_->init_state();
    return state ? std::make_unique<SinglePassState>(std::move(state), max_tokens_) : nullptr;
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
  int max_tokens_;
};

// A loaded model whose decodes go through SinglePassApi; `max_tokens` 0: as
// many as the library allows.
class SinglePassModel final : public zidivar_lib::transcribe::SpeechModel {
 public:
  SinglePassModel(std::shared_ptr<const SpeechModel> real, int max_tokens)
      : real_(std::move(real)), max_tokens_(max_tokens) {}
  bool is_multilingual() const override { return real_->is_multilingual(); }
  std::unique_ptr<zidivar_lib::transcribe::WhisperApi> api() const override {
    return std::make_unique<SinglePassApi>(real_->api(), max_tokens_);
  }

 private:
  std::shared_ptr<const SpeechModel> real_;
  int max_tokens_;
};

// The few tokens the library tests and the Live session give a run.
inline constexpr int few_tokens = 6;

}  // namespace zidivar_test
