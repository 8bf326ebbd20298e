/*
 * Forwards the decoder's speech calls to whisper.cpp on a context that was loaded elsewhere. The
 * factory at the end wraps that context in an API object, whose init_state hands out one state per
 * decode; the audio, the run and its results live in that state. Exceptions from the forwarded
 * calls that do the heavy work become error codes or null, so the decoder handles them as ordinary
 * failures. When ZIDIVAR_SCRIPTED_RECOGNISER is defined, the factory returns a variant that keeps
 * the real context calls but takes its transcript from a text file.
 */
#include "transcribe/whisper_api.h"

#ifdef ZIDIVAR_SCRIPTED_RECOGNISER
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/read_file.h"
#endif

namespace zidivar_lib::transcribe {
namespace {

// The library is C++ inside: an allocation failure would otherwise escape
// through its C interface into the decoding thread.
constexpr int library_threw = -1000;

// Owns the whisper_state and frees it on destruction, but only borrows the context, which must
// stay loaded for as long as calls are made here.
class RealState final : public WhisperState {
 public:
  RealState(whisper_context* context, whisper_state* state) : context_(context), state_(state) {}
  ~RealState() override { whisper_free_state(state_); }
  // A copy would free the same whisper_state a second time.
  RealState(const RealState&) = delete;
  RealState& operator=(const RealState&) = delete;

  int pcm_to_mel(std::span<const float> samples, int threads) override {
    try {
      return whisper_pcm_to_mel_with_state(context_, state_, samples.data(), static_cast<int>(samples.size()),
                                           threads);
    } catch (...) {
      // Nonzero, so it reads as a failure here and in full, and negative, so lang_auto_detect
      // cannot mistake it for a language id.
      return library_threw;
    }
  }
  int lang_auto_detect(int threads, std::span<float> probabilities) override {
    try {
      // Works on the mel that pcm_to_mel left in this state, from offset 0, so that call must come
      // first. The library gets no length for the array, so a span that is too short would be
      // overrun.
      return whisper_lang_auto_detect_with_state(context_, state_, 0, threads, probabilities.data());
    } catch (...) {
      return library_threw;
    }
  }
  int full(const whisper_full_params& params, std::span<const float> samples) override {
    try {
      return whisper_full_with_state(context_, state_, params, samples.data(), static_cast<int>(samples.size()));
    } catch (...) {
      return library_threw;
    }
  }
  // These readers are meaningful only after full has succeeded. The library does not check the
  // indices: segments run from 0 to n_segments() - 1, tokens from 0 to n_tokens(segment) - 1.
  int n_segments() override { return whisper_full_n_segments_from_state(state_); }
  const char* segment_text(int segment) override { return whisper_full_get_segment_text_from_state(state_, segment); }
  std::int64_t segment_t0(int segment) override { return whisper_full_get_segment_t0_from_state(state_, segment); }
  std::int64_t segment_t1(int segment) override { return whisper_full_get_segment_t1_from_state(state_, segment); }
  float segment_no_speech_prob(int segment) override {
    return whisper_full_get_segment_no_speech_prob_from_state(state_, segment);
  }
  int n_tokens(int segment) override { return whisper_full_n_tokens_from_state(state_, segment); }
  whisper_token_data token_data(int segment, int token) override {
    return whisper_full_get_token_data_from_state(state_, segment, token);
  }
  const char* token_text(int segment, int token) override {
    return whisper_full_get_token_text_from_state(context_, state_, segment, token);
  }
  int full_lang_id() override { return whisper_full_lang_id_from_state(state_); }

 private:
  whisper_context* context_;
  whisper_state* state_;
};

class RealApi final : public WhisperApi {
 public:
  explicit RealApi(whisper_context* context) : context_(context) {}

  std::unique_ptr<WhisperState> init_state() override {
    whisper_state* state = nullptr;
    try {
      state = whisper_init_state(context_);
    } catch (...) {
      state = nullptr;
    }
    // Tested before wrapping, so a RealState always holds a real state to decode with and to free.
    if (state == nullptr) return nullptr;
    return std::make_unique<RealState>(context_, state);
  }
  int n_text_ctx() override { return whisper_n_text_ctx(context_); }
  int tokenize(const char* text, whisper_token* tokens, int n_max) override {
    try {
      // With room for 3 tokens and a text that needs 5, this returns -5, and the caller can retry
      // with a larger buffer.
      return whisper_tokenize(context_, text, tokens, n_max);
    } catch (...) {
      return library_threw;
    }
  }
  const char* token_to_str(whisper_token token) override {
    // The library looks the id up with a throwing accessor.
    try {
      return whisper_token_to_str(context_, token);
    } catch (...) {
      return nullptr;
    }
  }
  whisper_token token_eot() override { return whisper_token_eot(context_); }
  int lang_max_id() override { return whisper_lang_max_id(); }
  const char* lang_str(int id) override { return whisper_lang_str(id); }
  whisper_full_params full_default_params() override { return whisper_full_default_params(WHISPER_SAMPLING_GREEDY); }

 private:
  whisper_context* context_;
};

#ifdef ZIDIVAR_SCRIPTED_RECOGNISER
// Test builds only: every decode "hears" the text of the file that
// ZIDIVAR_SCRIPTED_TRANSCRIPT names, read afresh at each decode, as one
// segment over the whole buffer; an empty or missing file hears nothing.
// ZIDIVAR_SCRIPTED_DECODE_MS slows each decode down by that much. The
// model still loads and the decoding rules around the library still run.
class ScriptedState final : public WhisperState {
 public:
  int pcm_to_mel(std::span<const float>, int) override { return 0; }
  int lang_auto_detect(int, std::span<float> probabilities) override {
    // Agrees with the returned id 0 and with full_lang_id, so detection and decode name the same
    // language. The other entries stay as the caller set them.
    if (!probabilities.empty()) probabilities[0] = 1.0f;
    return 0;
  }
  int full(const whisper_full_params&, std::span<const float> samples) override {
    // Cleared first, so a failed read leaves no text from an earlier decode on this state.
    text_.clear();
    if (const char* path = std::getenv("ZIDIVAR_SCRIPTED_TRANSCRIPT")) {
      if (auto read = read_text_file(path)) text_ = std::move(*read);
    }
    while (!text_.empty() && (text_.back() == '\n' || text_.back() == '\r')) text_.pop_back();
    // Segment times count 10 ms units, which is 160 samples at whisper's 16 kHz: 16000 samples
    // give 100, one second.
    end_ = static_cast<std::int64_t>(samples.size() / 160);
    // ZIDIVAR_SCRIPTED_DECODE_MS: a decode that takes that long, as a slow machine's would.
    if (const char* ms = std::getenv("ZIDIVAR_SCRIPTED_DECODE_MS")) {
      // Text that is not a number parses as 0, which means no delay.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(ms, nullptr, 10)));
    }
    return 0;
  }
  int n_segments() override { return text_.empty() ? 0 : 1; }
  // The pointer holds only until the next full call or the end of this state.
  const char* segment_text(int) override { return text_.c_str(); }
  std::int64_t segment_t0(int) override { return 0; }
  std::int64_t segment_t1(int) override { return end_; }
  float segment_no_speech_prob(int) override { return 0.0f; }
  // With no tokens reported, a loop over them never reaches the placeholder token_data and
  // token_text.
  int n_tokens(int) override { return 0; }
  whisper_token_data token_data(int, int) override { return {}; }
  const char* token_text(int, int) override { return ""; }
  int full_lang_id() override { return 0; }

 private:
  std::string text_;
  std::int64_t end_ = 0;
};

// Answers from the loaded model for tokens, limits and languages through the RealApi it holds;
// only the decoding state is replaced.
class ScriptedApi final : public WhisperApi {
 public:
  explicit ScriptedApi(whisper_context* context) : real_(context) {}
  std::unique_ptr<WhisperState> init_state() override { return std::make_unique<ScriptedState>(); }
  int n_text_ctx() override { return real_.n_text_ctx(); }
  int tokenize(const char* text, whisper_token* tokens, int n_max) override {
    return real_.tokenize(text, tokens, n_max);
  }
  const char* token_to_str(whisper_token token) override { return real_.token_to_str(token); }
  whisper_token token_eot() override { return real_.token_eot(); }
  int lang_max_id() override { return real_.lang_max_id(); }
  const char* lang_str(int id) override { return real_.lang_str(id); }
  whisper_full_params full_default_params() override { return real_.full_default_params(); }

 private:
  RealApi real_;
};
#endif

}  // namespace

// The API object and each RealState keep their own raw pointer to the context, so a state can
// outlive the API object, but neither may be used once the context is freed.
std::unique_ptr<WhisperApi> whisper_api_for(whisper_context* context) {
#ifdef ZIDIVAR_SCRIPTED_RECOGNISER
  return std::make_unique<ScriptedApi>(context);
#else
  return std::make_unique<RealApi>(context);
#endif
}

}  // namespace zidivar_lib::transcribe
