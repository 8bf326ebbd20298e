/*
 * Replaces the library at the WhisperApi and WhisperState boundary, so that the decoder runs
 * without model weights. A ScriptedWhisper holds the script, the failure knobs and the counters.
 * Each ScriptedState made from it refers back to it, takes the front run on a full() call and then
 * answers segment and token queries from its own copy of that run. Script and knobs must therefore
 * be set before the call they are to affect, and the ScriptedWhisper must outlive its states.
 * Detectors that score frames by position stand in for the voice-activity model.
 */
#pragma once
// A speech library that answers from a script: each run of the decoder takes
// the next scripted outcome, and every call's parameters are kept for the
// test to read. Tokens are words with the spaces before them, optionally cut
// into pieces of a few bytes.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "transcribe/decode.h"
#include "transcribe/whisper_api.h"

namespace zidivar_test {

using zidivar_lib::transcribe::WhisperApi;
using zidivar_lib::transcribe::WhisperState;

struct ScriptedToken {
  whisper_token id = 1;  // below the end-of-text token: a text token
  std::string text;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
};

struct ScriptedSegment {
  std::string text;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  float no_speech = 0;
  std::vector<ScriptedToken> tokens;
};

// One segment whose tokens are its words, each spelled as the segment spells it.
inline ScriptedSegment spelled_segment(const std::string& text, std::int64_t t0 = 0, std::int64_t t1 = 100) {
  // "hello world" becomes "hello" at 0 to 10 and " world" at 10 to 20, while the segment keeps its
  // own end of 100. Empty text gives a segment without tokens.
  ScriptedSegment s{text, t0, t1, 0.1f, {}};
  std::size_t i = 0;
  std::int64_t t = t0;
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] == ' ') ++j;
    while (j < text.size() && text[j] != ' ') ++j;
    s.tokens.push_back({1, text.substr(i, j - i), t, t + 10});
    t += 10;
    i = j;
  }
  return s;
}

struct ScriptedRun {
  int rc = 0;
  std::vector<ScriptedSegment> segments;
  int lang_id = 0;
};

inline ScriptedRun run_saying(const std::string& text) { return {0, {spelled_segment(text)}, 0}; }

// What one run was asked to do.
struct SeenRun {
  whisper_full_params params{};
  // Language and prompt are copied out because the pointers inside `params` belong to the caller
  // and may dangle once its run is over.
  std::string language;
  std::vector<whisper_token> prompt;
  std::size_t samples = 0;
};

class ScriptedWhisper final : public WhisperApi {
 public:
  static constexpr whisper_token eot = 50256;

  // The script and the knobs.
  std::deque<ScriptedRun> runs;
  int text_ctx = 448;
  bool state_fails = false;
  int mel_rc = 0;
  int detect_rc = 0;
  std::map<int, float> language_probabilities;  // by language id
  // The longest piece tokenize() makes; it must be above zero, since the split advances by it. At
  // 4, " world" becomes " wor" and "ld".
  std::size_t max_token_bytes = 1000;
  bool tokenizer_fails = false;

  // What happened.
  std::vector<SeenRun> seen;
  int mel_calls = 0;
  int states_made = 0;
  int states_freed = 0;

  std::unique_ptr<WhisperState> init_state() override;
  int n_text_ctx() override { return text_ctx; }
  int tokenize(const char* text, whisper_token* tokens, int n_max) override {
    if (tokenizer_fails) return -1;
    const std::string s(text);
    std::vector<whisper_token> out;
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t j = i;
      while (j < s.size() && s[j] == ' ') ++j;
      while (j < s.size() && s[j] != ' ') ++j;
      for (std::size_t k = i; k < j; k += max_token_bytes) out.push_back(id_for(s.substr(k, std::min(max_token_bytes, j - k))));
      i = j;
    }
    // As in the library, a buffer that is too small gets nothing written and the needed count
    // comes back negated: 5 tokens with room for 3 answer -5.
    if (static_cast<int>(out.size()) > n_max) return -static_cast<int>(out.size());
    std::copy(out.begin(), out.end(), tokens);
    return static_cast<int>(out.size());
  }
  const char* token_to_str(whisper_token token) override {
    auto it = vocabulary_.find(token);
    // A token scripted with the default id 1 has no entry here and gives null; its text comes from
    // token_text() instead.
    return it == vocabulary_.end() ? nullptr : it->second.c_str();
  }
  whisper_token token_eot() override { return eot; }
  int lang_max_id() override { return whisper_lang_max_id(); }
  const char* lang_str(int id) override { return whisper_lang_str(id); }
  whisper_full_params full_default_params() override { return whisper_full_default_params(WHISPER_SAMPLING_GREEDY); }

  // The text a kept prompt spells.
  std::string spelled(const std::vector<whisper_token>& tokens) const {
    std::string out;
    // at() throws for an id that tokenize() never handed out, so a foreign token in a prompt fails
    // the test.
    for (whisper_token t : tokens) out += vocabulary_.at(t);
    return out;
  }

 private:
  whisper_token id_for(const std::string& piece) {
    for (const auto& [id, text] : vocabulary_) {
      if (text == piece) return id;
    }
    // Entries are never removed, so the size yields an unused id: 300 for the first piece, 301 for
    // the second. A known piece has already returned its old id above.
    const whisper_token id = static_cast<whisper_token>(vocabulary_.size() + 300);
    vocabulary_[id] = piece;
    return id;
  }
  std::map<whisper_token, std::string> vocabulary_;
};

class ScriptedState final : public WhisperState {
 public:
  explicit ScriptedState(ScriptedWhisper& owner) : owner_(owner) {}
  ~ScriptedState() override { ++owner_.states_freed; }

  int pcm_to_mel(std::span<const float>, int) override {
    ++owner_.mel_calls;
    return owner_.mel_rc;
  }
  int lang_auto_detect(int, std::span<float> probabilities) override {
    if (owner_.detect_rc < 0) return owner_.detect_rc;
    int best = 0;
    for (const auto& [id, p] : owner_.language_probabilities) {
      probabilities[static_cast<std::size_t>(id)] = p;
      // The comparison is strict, so the lower id wins a tie: {1: 0.4, 2: 0.4} over a zeroed
      // buffer answers 1. Without an entry for id 0, the scan starts from whatever the caller left
      // in that slot.
      if (p > probabilities[static_cast<std::size_t>(best)]) best = id;
    }
    return best;
  }
  int full(const whisper_full_params& params, std::span<const float> samples) override {
    SeenRun seen{params, params.language ? params.language : "", {}, samples.size()};
    if (params.prompt_tokens != nullptr) seen.prompt.assign(params.prompt_tokens, params.prompt_tokens + params.prompt_n_tokens);
    // Kept before the outcome is chosen, so runs that fail are recorded too.
    owner_.seen.push_back(std::move(seen));
    if (owner_.runs.empty()) {
      // An exhausted script succeeds with no segments; it does not repeat the last run.
      run_ = {};
    } else {
      run_ = owner_.runs.front();
      owner_.runs.pop_front();
    }
    return run_.rc;
  }
  int n_segments() override { return static_cast<int>(run_.segments.size()); }
  const char* segment_text(int i) override { return run_.segments[static_cast<std::size_t>(i)].text.c_str(); }
  std::int64_t segment_t0(int i) override { return run_.segments[static_cast<std::size_t>(i)].t0; }
  std::int64_t segment_t1(int i) override { return run_.segments[static_cast<std::size_t>(i)].t1; }
  float segment_no_speech_prob(int i) override { return run_.segments[static_cast<std::size_t>(i)].no_speech; }
  int n_tokens(int i) override { return static_cast<int>(run_.segments[static_cast<std::size_t>(i)].tokens.size()); }
  whisper_token_data token_data(int i, int j) override {
    const ScriptedToken& t = run_.segments[static_cast<std::size_t>(i)].tokens[static_cast<std::size_t>(j)];
    whisper_token_data d{};
    d.id = t.id;
    d.t0 = t.t0;
    d.t1 = t.t1;
    return d;
  }
  const char* token_text(int i, int j) override {
    return run_.segments[static_cast<std::size_t>(i)].tokens[static_cast<std::size_t>(j)].text.c_str();
  }
  int full_lang_id() override { return run_.lang_id; }

 private:
  ScriptedWhisper& owner_;
  ScriptedRun run_;
};

inline std::unique_ptr<WhisperState> ScriptedWhisper::init_state() {
  // A refused state is not counted as made, so made and freed still match once the states are
  // gone.
  if (state_fails) return nullptr;
  ++states_made;
  return std::make_unique<ScriptedState>(*this);
}

// Scores frames by their index: a pattern of speech (true) and silence.
class PatternDetector final : public zidivar_lib::transcribe::SpeechDetector {
 public:
  explicit PatternDetector(std::function<bool(std::size_t)> speech) : speech_(std::move(speech)) {}
  float speech_probability(std::span<const std::int16_t>) override { return speech_(frame_++) ? 0.9f : 0.1f; }

 private:
  std::function<bool(std::size_t)> speech_;
  std::size_t frame_ = 0;
};

inline zidivar_lib::transcribe::DetectorFactory detector_hearing(std::function<bool(std::size_t)> speech) {
  // Each detector gets its own copy of the pattern and counts from frame 0, so a second decode
  // does not continue where the first one stopped.
  return [speech] { return std::make_unique<PatternDetector>(speech); };
}

inline zidivar_lib::transcribe::DetectorFactory detector_hearing_speech() {
  return detector_hearing([](std::size_t) { return true; });
}

}  // namespace zidivar_test
