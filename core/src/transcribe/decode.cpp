/*
 * Turns one chunk of 16 kHz samples into text with whisper.cpp, along with its pauses and the
 * times of segments and words. transcribe first lets a speech detector gate the audio, then makes
 * a whisper state for this call alone, primes it with the request's prompt, settles the language,
 * decodes, and maps the token times onto the trimmed text. retry_without_context wraps it: if
 * detect_repeated_phrase finds a loop in the text, the chunk is decoded once more without priming,
 * and the first result is kept when the second fails or is empty.
 */
#include "transcribe/decode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "lib/log.h"
#include "lib/threads.h"
#include "lib/utf8.h"
#include "transcribe/text.h"

namespace zidivar_lib::transcribe {
namespace {

constexpr std::string_view target = "zidivar_lib::transcribe";

// Live chunks shorter than this (17 s) may decode on a shortened audio context.
constexpr std::size_t short_context_limit = 272001;
// A chunk is short for language detection under 2 s, under 2 s of speech or when faint.
constexpr std::size_t short_chunk_samples = 32000;
// Root mean square on the 16-bit sample scale, taken over the speech frames only, so silence
// around quiet speech does not lower it.
constexpr double faint_rms = 100.0;
constexpr float trusted_detection = 0.9f;

// What the detector heard in the buffer.
struct Activity {
  std::size_t frames = 0;
  std::uint32_t speech_frames = 0;
  // Sum of the squared samples of the speech frames; rms() divides it by the number of those
  // samples.
  double energy = 0;
  std::optional<std::size_t> first_speech;
  // Gaps between two speech frames only; silence before the first or after the last is not a
  // pause.
  std::vector<Pause> pauses;

  std::uint32_t speech_ms() const { return speech_frames * frame_ms; }
  double rms() const {
    return speech_frames == 0 ? 0.0 : std::sqrt(energy / (static_cast<double>(speech_frames) * frame_samples));
  }
  // Without any speech this is the end of the judged audio, since `frames` stands in for the
  // missing index.
  std::uint32_t speech_start_ms() const {
    return static_cast<std::uint32_t>(first_speech.value_or(frames) * frame_ms);
  }
};

Activity judge_frames(std::span<const std::int16_t> samples, SpeechDetector& detector) {
  Activity a;
  // Samples after the last whole frame are not judged, though transcribe still decodes them. Audio
  // shorter than one frame therefore counts as having no speech.
  a.frames = samples.size() / frame_samples;
  std::optional<std::size_t> last_speech;
  for (std::size_t f = 0; f < a.frames; ++f) {
    const auto frame = samples.subspan(f * frame_samples, frame_samples);
    if (detector.speech_probability(frame) < speech_threshold) continue;
    ++a.speech_frames;
    for (std::int16_t s : frame) a.energy += static_cast<double>(s) * s;
    if (!a.first_speech) a.first_speech = f;
    // One silent frame is enough for a pause. With speech in frames 3 and 6 it runs from the start
    // of frame 4 to the start of frame 6.
    if (last_speech && f > *last_speech + 1) {
      a.pauses.push_back({static_cast<std::uint32_t>((*last_speech + 1) * frame_ms),
                          static_cast<std::uint32_t>(f * frame_ms)});
    }
    last_speech = f;
  }
  return a;
}

// whisper.cpp counts time in units of 10 ms, so 150 becomes 1500. Values too large to multiply
// stick at the limits, because signed overflow is undefined.
std::int64_t centiseconds_to_ms(std::int64_t t) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (t > max / 10) return max;
  if (t < min / 10) return min;
  return t * 10;
}

// The tokens go to the decoder, while the record goes back to the caller and tells which prompt
// text was really used.
struct Priming {
  std::vector<whisper_token> tokens;
  PrimingPrompt record;
};

// Where the prompt is cut when the kept tokens spell only its beginning:
// moved back to the start of any word the cut splits.
std::size_t cut_at_word_start(std::string_view text, std::size_t cut) {
  const std::vector<CodePoint> points = code_points(text);
  std::size_t i = 0;
  while (i < points.size() && points[i].offset < cut) ++i;
  if (i < points.size() && points[i].offset > cut) --i;  // the cut fell inside a character
  if (i == points.size() || i == 0) return i == 0 ? 0 : cut;
  cut = points[i].offset;
  // With "hello world" and a cut at 8, just before the "r", this steps back to 6 and leaves "hello
  // ". A cut at a space stays where it is.
  while (i > 0 && is_word_char(points[i].value) && is_word_char(points[i - 1].value)) {
    --i;
    cut = points[i].offset;
  }
  return cut;
}

// Gives nothing whenever the decode should run unprimed; no failure here stops the transcription.
std::optional<Priming> prime(WhisperApi& api, const DecodeRequest& request, std::uint32_t speech_ms) {
  if (speech_ms < priming_floor_ms) {
    log::info(target, "transcribe: {} ms of speech is under the {} ms floor — decoding unprimed", speech_ms,
              priming_floor_ms);
    return std::nullopt;
  }
  const std::string_view text = trim_space(request.prompt.text).text;
  const int n_text_ctx = api.n_text_ctx();
  if (text.empty() || n_text_ctx < 2) return std::nullopt;
  // Half the text context less one: a context of 448 gives 223 tokens. A context of 2 or 3 gives
  // 0, and the next line then declines to prime.
  const int limit = std::min(n_text_ctx / 2, 16384) - 1;
  if (limit <= 0) return std::nullopt;

  // Every token covers at least one byte, so the text's length is room enough.
  std::vector<whisper_token> tokens(text.size() + 1);
  // tokenize takes a C string, so the view needs a terminated copy, and a NUL inside it would end
  // the prompt early without notice.
  const std::string owned(text);
  if (owned.find('\0') != std::string::npos) {
    log::warn(target, "transcribe: priming prompt not tokenizable ({}); decoding unprimed",
              "the text holds a NUL character");
    return std::nullopt;
  }
  const int count = api.tokenize(owned.c_str(), tokens.data(), static_cast<int>(tokens.size()));
  if (count < 0) {
    log::warn(target, "transcribe: priming prompt not tokenizable ({}); decoding unprimed",
              "whisper_tokenize returned " + std::to_string(count));
    return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  tokens.resize(static_cast<std::size_t>(count));
  if (count > limit) {
    log::info(target, "transcribe: priming prompt clamped {} -> {} tokens", count, limit);
    // The end of the prompt is dropped and its beginning kept, which is why the record may need
    // cutting below.
    tokens.resize(static_cast<std::size_t>(limit));
  }

  Priming priming{tokens, request.prompt};
  std::string spelled;
  for (whisper_token t : tokens) {
    const char* piece = api.token_to_str(t);
    // A token without a spelling makes it impossible to tell how much text was kept, so the record
    // stays the whole prompt.
    if (piece == nullptr) return priming;
    spelled += piece;
  }
  // Only a true beginning of the prompt is cut. The record steps back to a whole word, while the
  // tokens still hold the first part of a split one.
  if (spelled.size() < text.size() && text.starts_with(spelled)) {
    const std::string_view cut = text.substr(0, cut_at_word_start(text, spelled.size()));
    if (request.recut) {
      priming.record = request.recut(request.prompt, cut);
    }
    // Set after `recut`, so the recorded text is the cut one whatever that function returned.
    priming.record.text = std::string(cut);
  }
  return priming;
}

// Settles the language of a chunk too short to trust whisper.cpp's own guess
// when the dictation already has a language to fall back on.
void settle_short_chunk_language(WhisperState& state, WhisperApi& api, std::span<const float> audio, int threads,
                                 LanguagePlan& plan) {
  std::string failure;
  // Detection reads the mel spectrogram stored in the state, so this must come first. A failure in
  // either step leaves `plan` as it was, and the decode then runs with "auto".
  if (const int rc = state.pcm_to_mel(audio, threads); rc != 0) {
    failure = "pcm_to_mel failed: whisper_pcm_to_mel_with_state returned " + std::to_string(rc);
  } else {
    // One slot for each language id from 0 to lang_max_id; the lower bound keeps at least one, so
    // max_element below has something to point at.
    std::vector<float> probabilities(static_cast<std::size_t>(std::max(api.lang_max_id(), 0) + 1), 0.0f);
    if (const int rc = state.lang_auto_detect(threads, probabilities); rc < 0) {
      failure = "lang_detect failed: whisper_lang_auto_detect_with_state returned " + std::to_string(rc);
    } else {
      const auto best = std::ranges::max_element(probabilities);
      const int id = static_cast<int>(best - probabilities.begin());
      const float p = *best;
      const char* detected = api.lang_str(id);
      if (detected != nullptr && p >= trusted_detection) {
        plan.code = detected;
        plan.source = LanguageSource::confident_short_chunk;
      } else {
        // The caller has checked that a fallback exists, so `code` is set on both branches.
        plan.code = plan.fallback;
        plan.source = LanguageSource::untrusted_short_chunk;
      }
      log::info(target, "transcribe: short chunk detected {} with probability {:.2f} — decoding in {}",
                detected != nullptr ? std::string(detected) : std::string("an unknown language"), p,
                language_label(plan));
      return;
    }
  }
  log::warn(target, "transcribe: language detection on a short chunk failed ({}) — whisper detects in the decode",
            failure);
}

bool loggable_code(std::string_view code) {
  return !code.empty() && code.size() <= 8 && std::ranges::all_of(code, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
         });
}

// A byte range moved into the trimmed text.
std::size_t shifted(std::size_t offset, std::size_t leading, std::size_t length) {
  // With 2 bytes trimmed in front and 5 kept, offset 1 becomes 0, 4 becomes 2 and 9 becomes 5.
  return offset < leading ? 0 : std::min(offset - leading, length);
}

}  // namespace

std::string_view source_label(LanguageSource source) {
  switch (source) {
    case LanguageSource::english_only: return "the model is English-only";
    case LanguageSource::chosen: return "chosen in Settings";
    case LanguageSource::detected_earlier: return "detected earlier in this dictation";
    case LanguageSource::detecting: return "detecting";
    case LanguageSource::confident_short_chunk: return "detected with confidence on a short chunk";
    case LanguageSource::untrusted_short_chunk: return "a weak detection on a short chunk was not trusted";
  }
  return "detecting";
}

std::string language_label(const LanguagePlan& plan) {
  return plan.code.value_or("auto") + " (" + std::string(source_label(plan.source)) + ")";
}

int audio_context_for(std::size_t samples, bool short_chunk, bool retry) {
  // 0 leaves whisper.cpp its full audio context; a retry takes that too, so it does not repeat the
  // shortened one.
  if (!short_chunk || retry || samples >= short_context_limit) return 0;
  // One position covers 320 samples (20 ms); 256 are added as room, and the sum is rounded up to a
  // multiple of 32. For 32000 samples that is 100 + 256 = 356, giving 384; the longest chunk let
  // through, 272000, gives 1120.
  const std::size_t positions = (samples + 319) / 320 + 256;
  return static_cast<int>(32 * ((positions + 31) / 32));
}

int decode_threads(unsigned processors) {
  // 0 means the number of processors is unknown. Otherwise half are used, within 2 and 8: 1 gives
  // 2, 12 gives 6 and 32 gives 8.
  if (processors == 0) return 4;
  return static_cast<int>(std::clamp(processors / 2, 2u, 8u));
}

bool detect_repeated_phrase(std::string_view text) {
  const std::u32string lowered = lowercase(text);

  // The fourth non-overlapping occurrence of one six-unit window means a loop;
  // windows of fewer than three distinct units (one word said over and over) never count.
  const auto loops = [](const std::vector<std::u32string>& units) {
    constexpr std::size_t window = 6;
    // Four windows of six without overlap need 24 units, so a shorter text cannot loop.
    if (units.size() < 24) return false;
    struct Tally {
      int count = 0;
      std::size_t free_from = 0;
    };
    std::map<std::vector<std::u32string>, Tally> seen;
    for (std::size_t start = 0; start + window <= units.size(); ++start) {
      std::vector<std::u32string> key(units.begin() + static_cast<std::ptrdiff_t>(start),
                                      units.begin() + static_cast<std::ptrdiff_t>(start + window));
      if (std::set<std::u32string>(key.begin(), key.end()).size() < 3) continue;
      Tally& tally = seen[std::move(key)];
      // A window that starts inside the last counted occurrence of itself is skipped. A six-word
      // phrase said four times is counted at 0, 6, 12 and 18, and the last one reports the loop.
      if (tally.count > 0 && start < tally.free_from) continue;
      tally.free_from = start + window;
      if (++tally.count == 4) return true;
    }
    return false;
  };

  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : lowered) {
    if (is_word_char(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before the next word.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (loops(words)) return true;

  // Thai, kana, Hangul syllables and common CJK ideographs. Such text may run on without spaces
  // and look like a few long words, so a second pass takes each character as a unit.
  const auto unspaced = [](char32_t c) {
    return (c >= 0x0E00 && c <= 0x0E7F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0x4E00 && c <= 0x9FFF);
  };
  std::vector<std::u32string> characters;
  for (char32_t c : lowered) {
    if (unspaced(c)) characters.emplace_back(1, c);
  }
  return loops(characters);
}

std::expected<DecodeResult, std::string> transcribe(const DecodeModel& model, const DecodeRequest& request,
                                                    bool retry) {
  const std::span<const std::int16_t> samples = request.samples;
  DecodeResult result;
  if (samples.empty()) return result;

  std::unique_ptr<SpeechDetector> detector = model.detector ? model.detector() : nullptr;
  if (!detector) return std::unexpected(std::string("no speech detector to gate the audio"));
  const Activity activity = judge_frames(samples, *detector);
  result.speech_start_ms = activity.speech_start_ms();
  // Silence is a success with empty text, not an error, and it returns before a whisper state is
  // made.
  if (activity.speech_frames == 0) {
    log::info(target, "transcribe: the speech detector heard no speech in {} ms of audio — not decoded",
              samples.size() / 16);
    return result;
  }
  result.pauses = activity.pauses;
  result.speech_ms = activity.speech_ms();
  result.speech_rms = activity.rms();

  std::vector<float> audio(samples.size());
  std::ranges::transform(samples, audio.begin(), [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });

  WhisperApi& api = model.api;
  // Freed on every way out, a failure included; the shared model stays loaded.
  std::unique_ptr<WhisperState> state = api.init_state();
  if (!state) return std::unexpected(std::string("create_state failed: whisper_init_state made no state"));

  std::optional<Priming> priming;
  if (!retry) priming = prime(api, request, result.speech_ms);

  const int threads = decode_threads(usable_processors());

  LanguagePlan plan = request.plan;
  const bool short_for_detection = samples.size() < short_chunk_samples || result.speech_ms < priming_floor_ms ||
                                   result.speech_rms < faint_rms;
  // A language already decided is left alone, and without a fallback there is nothing to choose
  // instead, so in both cases the extra detection pass is skipped.
  if (!plan.code && plan.fallback && short_for_detection) settle_short_chunk_language(*state, api, audio, threads, plan);
  // params.language points into this string, so it must live until full() returns; the same goes
  // for the tokens in `priming`.
  const std::string language = plan.code.value_or("auto");
  log::info(target, "transcribe: language {} ({} samples, {:.2f}s)", language_label(plan), samples.size(),
            static_cast<double>(samples.size()) / 16000.0);

  const bool word_timings = !request.word_timings_off && !model.no_timestamps;
  whisper_full_params params = api.full_default_params();
  params.strategy = WHISPER_SAMPLING_GREEDY;
  params.greedy.best_of = 1;
  params.n_threads = threads;
  // On a retry 0 also stops whisper.cpp from carrying text from one window of the chunk into the
  // next, which could feed a loop.
  params.n_max_text_ctx = retry ? 0 : 16384;
  params.offset_ms = 0;
  params.duration_ms = 0;
  params.translate = false;
  params.no_context = true;
  params.no_timestamps = model.no_timestamps;
  params.single_segment = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.token_timestamps = word_timings;
  params.audio_ctx = audio_context_for(samples.size(), request.short_chunk, retry);
  params.initial_prompt = nullptr;
  params.prompt_tokens = priming ? priming->tokens.data() : nullptr;
  params.prompt_n_tokens = priming ? static_cast<int>(priming->tokens.size()) : 0;
  params.language = language.c_str();
  // True would make whisper.cpp stop after detecting; the language "auto" makes it detect and then
  // decode.
  params.detect_language = false;
  params.suppress_blank = true;
  params.suppress_nst = false;
  params.temperature = 0.0f;
  params.vad = false;

  if (const int rc = state->full(params, audio); rc != 0) {
    return std::unexpected("whisper inference failed: whisper_full_with_state returned " + std::to_string(rc));
  }

  std::string text;
  bool tokens_spell_text = true;
  std::vector<SegmentSpan> segments;
  std::vector<WordTiming> words;
  const whisper_token eot = api.token_eot();
  const int n_segments = state->n_segments();
  for (int i = 0; i < n_segments; ++i) {
    result.no_speech_probabilities.push_back(state->segment_no_speech_prob(i));
    const std::size_t start = text.size();
    const char* raw = state->segment_text(i);
    const std::string_view piece = raw != nullptr ? raw : "";
    // The bad segment adds no text but keeps its entry, so segments and no-speech probabilities
    // stay in step. Its tokens then no longer match the text, which drops the word timings of the
    // whole chunk.
    if (!utf8::valid(piece)) {
      log::warn(target, "transcribe: segment {} text decode failed: {}", i, "the text is not valid UTF-8");
    } else {
      text += piece;
    }
    std::size_t cursor = start;
    const int n_tokens = state->n_tokens(i);
    for (int j = 0; j < n_tokens; ++j) {
      const whisper_token_data data = state->token_data(i, j);
      // Ids from the end-of-text token upwards are special tokens and timestamps, which are not
      // part of the segment's text.
      if (data.id >= eot) continue;
      const char* token = state->token_text(i, j);
      const std::size_t length = token != nullptr ? std::string_view(token).size() : 0;
      words.push_back({cursor, cursor + length, centiseconds_to_ms(data.t0), centiseconds_to_ms(data.t1)});
      cursor += length;
    }
    // The byte ranges rest on the tokens spelling the text exactly; one segment that differs makes
    // them unusable from there on.
    if (cursor != text.size()) tokens_spell_text = false;
    segments.push_back({text.size(), centiseconds_to_ms(state->segment_t0(i)), centiseconds_to_ms(state->segment_t1(i))});
  }

  // Reported only when whisper.cpp chose the language itself, not when the plan or the short-chunk
  // step had set it.
  if (language == "auto") {
    const int id = state->full_lang_id();
    if (const char* code = api.lang_str(id); code != nullptr) {
      result.detected_language = code;
      log::info(target, "transcribe: auto-detected language {} (id {})",
                loggable_code(code) ? std::string(code) : std::string("of an unrecognized code"), id);
    }
  }

  const Trimmed trimmed = trim_space(text);
  result.text = std::string(trimmed.text);
  const std::size_t length = result.text.size();
  if (!model.no_timestamps) {
    for (SegmentSpan s : segments) {
      s.end = shifted(s.end, trimmed.leading, length);
      result.segments.push_back(s);
    }
  }
  if (word_timings && tokens_spell_text) {
    for (WordTiming w : words) {
      w.start = shifted(w.start, trimmed.leading, length);
      w.end = shifted(w.end, trimmed.leading, length);
      // A token made only of trimmed space shrinks to nothing and is dropped. In " hi" the token
      // at 0 to 3 becomes 0 to 2.
      if (w.start < w.end) result.word_timings.push_back(w);
    }
  }
  if (priming) result.priming = std::move(priming->record);
  // The reason depends on the number of segments, not on the text: segments that trim to nothing
  // still give `none`.
  result.no_text_reason = n_segments > 0                         ? NoTextReason::none
                          : result.speech_ms < priming_floor_ms ? NoTextReason::too_little_speech
                                                                 : NoTextReason::speech_without_text;
  return result;
}

std::expected<DecodeResult, std::string> retry_without_context(const DecodeModel& model,
                                                               const DecodeRequest& request) {
  auto first = transcribe(model, request, false);
  // An error is returned as it is; only a text that loops is decoded again.
  if (!first || !detect_repeated_phrase(first->text)) return first;
  log::warn(target, "transcribe: repeated phrase loop detected; retrying once without rolling context");
  auto second = transcribe(model, request, true);
  if (!second) {
    log::warn(target, "transcribe: context-free retry failed; preserving the first decode: {}", second.error());
    return first;
  }
  if (trim_space(second->text).text.empty()) {
    log::warn(target, "transcribe: context-free retry produced no text; preserving the first decode");
    return first;
  }
  // A second text that loops as well is only logged and still returned, so there is at most one
  // retry.
  if (detect_repeated_phrase(second->text)) {
    log::warn(target, "transcribe: context-free retry still contains a repeated phrase loop");
  }
  return second;
}

}  // namespace zidivar_lib::transcribe
