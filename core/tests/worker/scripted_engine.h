/*
 * Stands in for the speech engine in tests. A test queues outcomes, runs the code under test, then
 * reads back which requests arrived. One mutex guards the queue, the throw flag and the log, so
 * queueing and reading may overlap with decodes on other threads.
 */
#pragma once
// Recognition that answers from a script: each decode takes the next
// scripted result (a decode with no words once the script runs out) and
// keeps what it was asked.
#include <stdexcept>
#include <utility>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "transcribe/engine.h"

namespace zidivar_test {

struct SaidChunk {
  std::string text;
  std::uint32_t leading_silence_ms = 0;
  std::uint32_t speech_ms = 1000;
  double rms = 800;
};

inline zidivar_lib::transcribe::DecodeResult decoded(const SaidChunk& said) {
  zidivar_lib::transcribe::DecodeResult r;
  r.text = said.text;
  r.speech_start_ms = said.leading_silence_ms;
  r.speech_ms = said.speech_ms;
  r.speech_rms = said.rms;
  if (!said.text.empty()) {
    r.segments.push_back({said.text.size(), 0, 100});
    r.no_text_reason = zidivar_lib::transcribe::NoTextReason::none;
  } else {
    // At the default 1000 ms an empty text gives too_little_speech; from 2000 ms up it gives
    // speech_without_text.
    r.no_text_reason = said.speech_ms >= 2000 ? zidivar_lib::transcribe::NoTextReason::speech_without_text
                                              : zidivar_lib::transcribe::NoTextReason::too_little_speech;
  }
  return r;
}

struct SeenDecode {
  std::size_t samples = 0;
  bool short_chunk = false;
  bool word_timings_off = false;
};

class ScriptedEngine final : public zidivar_lib::transcribe::SpeechEngine {
 public:
  using Answer = std::expected<zidivar_lib::transcribe::DecodeResult, std::string>;

  void say(const SaidChunk& said) { push(decoded(said)); }
  void fail(std::string error) { push(std::unexpected(std::move(error))); }
  // The next decode throws, as a fault deep in the engine would.
  void throw_next() {
    std::lock_guard guard(mutex_);
    throw_next_ = true;
  }

  // Returns a copy made under the lock, so later decodes don't change it.
  std::vector<SeenDecode> seen() const {
    std::lock_guard guard(mutex_);
    return seen_;
  }

  bool is_multilingual() const override { return false; }
  Answer transcribe(const zidivar_lib::transcribe::DecodeRequest& request) const override {
    std::lock_guard guard(mutex_);
    seen_.push_back({request.samples.size(), request.short_chunk, request.word_timings_off});
    // The request is already logged, so a throwing decode still shows in seen(). The exchange
    // clears the flag, and the queued answer stays for the next decode.
    if (std::exchange(throw_next_, false)) throw std::runtime_error("engine fault");
    // An exhausted script is a success with empty text and too_little_speech, not an error.
    if (script_.empty()) return decoded({});
    Answer next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

 private:
  void push(Answer a) {
    std::lock_guard guard(mutex_);
    script_.push_back(std::move(a));
  }
  // Mutable because transcribe() is const yet consumes the script and logs requests.
  mutable std::mutex mutex_;
  mutable std::deque<Answer> script_;
  mutable bool throw_next_ = false;
  mutable std::vector<SeenDecode> seen_;
};

}  // namespace zidivar_test
