#pragma once
// The speech library's calls as one decode makes them, behind an interface:
// the real one forwards to whisper.cpp on a loaded context, a scripted one
// lets the decoding rules be tested without a model.
#include <cstdint>
#include <memory>
#include <span>

#include <whisper.h>

namespace zidivar_lib::transcribe {

// One decoding state: its mel, its run and the run's results.
class WhisperState {
 public:
  virtual ~WhisperState() = default;
  // 0 on success.
  virtual int pcm_to_mel(std::span<const float> samples, int threads) = 0;
  // The most probable language's id, or a negative code; fills `probabilities`
  // (lang_max_id() + 1 of them).
  virtual int lang_auto_detect(int threads, std::span<float> probabilities) = 0;
  // 0 on success.
  virtual int full(const whisper_full_params& params, std::span<const float> samples) = 0;
  virtual int n_segments() = 0;
  virtual const char* segment_text(int segment) = 0;
  virtual std::int64_t segment_t0(int segment) = 0;  // 10 ms units
  virtual std::int64_t segment_t1(int segment) = 0;
  virtual float segment_no_speech_prob(int segment) = 0;
  virtual int n_tokens(int segment) = 0;
  virtual whisper_token_data token_data(int segment, int token) = 0;
  virtual const char* token_text(int segment, int token) = 0;
  virtual int full_lang_id() = 0;
};

// The calls on the loaded context itself, and the library's language table.
class WhisperApi {
 public:
  virtual ~WhisperApi() = default;
  // A fresh decoding state, or null when the library could not make one.
  virtual std::unique_ptr<WhisperState> init_state() = 0;
  virtual int n_text_ctx() = 0;
  // The token count, or minus the count needed when `tokens` is too small.
  virtual int tokenize(const char* text, whisper_token* tokens, int n_max) = 0;
  // Null for a token the vocabulary does not hold.
  virtual const char* token_to_str(whisper_token token) = 0;
  virtual whisper_token token_eot() = 0;
  virtual int lang_max_id() = 0;
  virtual const char* lang_str(int id) = 0;  // null for an unknown id
  virtual whisper_full_params full_default_params() = 0;
};

// The real calls on a context the caller keeps alive.
std::unique_ptr<WhisperApi> whisper_api_for(whisper_context* context);

}  // namespace zidivar_lib::transcribe
