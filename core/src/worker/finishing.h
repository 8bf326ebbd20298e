#pragma once
// The steps both transcription paths share between a decode and a delivery:
// the decode's language and the rule that keeps a detected language for the
// rest of a dictation, the word list that primes a decode, the suppression and
// cleanup of a decoded text, the per-dictation statistics, the heard-text
// fields of a history row, filing a transcript nobody heard, and the
// `zidivar://transcription` event.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history/entry.h"
#include "language/kept_language.h"
#include "stats/stats.h"
#include "transcribe/decode.h"
#include "transcribe/transcriber.h"
#include "transforms/config.h"
#include "transforms/output.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::worker {

using App = platform::App;
using Samples = std::vector<std::int16_t>;

inline constexpr std::string_view target = "zidivar_lib::worker";
inline constexpr std::string_view language_target = "zidivar_lib::language";
inline constexpr std::string_view pill_target = "zidivar_lib::pill";

// --- Language -------------------------------------------------------------

// The decode's language: `code` (none: detect), how it was chosen (`source`:
// english_only, chosen = from the setting, detected_earlier = kept for this
// dictation, detecting), and in `fallback` the language kept by an earlier
// dictation. The recogniser receives the whole plan.
using LanguageChoice = transcribe::LanguagePlan;

LanguageChoice session_language(App& app, const std::function<bool()>& model_is_multilingual, std::uint64_t session);

// What a decode heard, for deciding whether its detected language can be trusted.
struct SettleEvidence {
  double rms = 0;  // loudness of the speech, 16-bit scale
  std::uint32_t speech_ms = 0;
  std::size_t samples = 0;
};

inline constexpr std::size_t settle_min_samples = 32000;  // 2 s at 16 kHz
inline constexpr std::uint32_t settle_min_speech_ms = 2000;
inline constexpr double settle_min_rms = 100.0;

// After a decode whose choice was to detect: keeps the detected language for
// the rest of this dictation when there was enough loud speech to trust it.
void settle_language(language::KeptLanguage& kept, std::uint64_t session, const std::optional<std::string>& chosen,
                     const std::optional<std::string>& detected, const SettleEvidence& evidence);

// The recogniser's own code for a detected language: trimmed, lower-cased;
// "auto" and codes the recogniser does not know are none.
std::optional<std::string> recogniser_language_code(std::string_view detected);

// --- The word list that primes a decode ----------------------------------

inline constexpr std::size_t priming_text_cap_bytes = 896;

// The vocabulary, then every dictionary rule's replacement; trimmed, without
// case-insensitive repeats, up to 896 bytes joined.
std::vector<std::string> word_list_entries(const transforms::TransformConfig& config);

// The entries joined with ", ", their sorted distinct comparison words, no
// echo candidates and no carried prefix.
transcribe::PrimingPrompt word_list_input(const std::vector<std::string>& entries);

// The comparison-word lists of the candidates, each once; a candidate with no
// words, or (with a non-empty `known`, sorted) with every word known, is left out.
std::vector<std::vector<std::string>> dedupe_normalized_words(const std::vector<std::string>& candidates,
                                                              const std::vector<std::string>& known);

// The decoder's re-derivation of a prompt the token limit cut (see
// transcribe::PromptRecut): the cut text keeps the original's known words,
// and its echo candidates are the cut text itself.
transcribe::PrimingPrompt recut_word_list(const transcribe::PrimingPrompt& original, std::string_view cut_text);

// --- Capture flags ---------------------------------------------------------

struct CaptureFlags {
  bool terminal = false;
  bool punctuation_off = false;
  bool breaks_undeliverable = true;
  bool operator==(const CaptureFlags&) const = default;
};

// The session's flags from its capture snapshot, else from the handed-over
// previous snapshot, else the defaults above.
CaptureFlags capture_flags(App& app, std::uint64_t session);

// The flags as the transforms read them.
transforms::TargetProfile target_profile(const CaptureFlags& flags);

// --- Post-processing -------------------------------------------------------

inline constexpr std::uint32_t speech_floor_ms = 96;

enum class Suppression {
  no_text,                 // nothing decoded
  priming_echo,            // the priming prompt came back as the output
  likely_hallucination,    // a known non-speech output or caption credit
  speech_floor,            // under 96 ms of speech heard
  empty_after_transforms,  // the cleanup removed everything
};
std::string_view suppression_name(Suppression reason);

struct Suppressed {
  Suppression reason = Suppression::no_text;
  std::uint32_t speech_ms = 0;  // no_text: the speech the detector heard
  bool silent = false;          // no_text: no segments although at least 2000 ms of speech
  bool operator==(const Suppressed&) const = default;
};

struct Cleaned {
  std::string text;  // may be empty when only a spoken break was said
  transforms::TransformOutput cleanup;
};

using PostprocessResult = std::variant<Suppressed, Cleaned>;

struct PostprocessInput {
  std::string_view decoded;
  transcribe::NoTextReason verdict = transcribe::NoTextReason::none;
  std::uint32_t speech_ms = 0;
  std::uint32_t heard_ms = 0;
  bool caption_check = false;  // the model is not English-only
  std::span<const std::vector<std::string>> echo_candidates;
  const transforms::TransformConfig* config = nullptr;
  CaptureFlags flags;
  std::span<const std::size_t> pause_breaks;
  transforms::DeliveryKind break_mode = transforms::DeliveryKind::whole_dictation;
};

PostprocessResult postprocess_transcript(const PostprocessInput& input);

// True when the text's comparison words are one of the candidates repeated whole.
bool is_priming_echo(std::string_view text, std::span<const std::vector<std::string>> echo_candidates);

// The pause-break candidates of a decode.
std::vector<std::size_t> find_pause_breaks(const transcribe::DecodeResult& decoded);

// --- Filing and counting ---------------------------------------------------

// The speech-floor case: the transcript is filed as an unheard row with its
// recording and never delivered; nothing is filed when the cleanup leaves no text.
void file_unheard_row(App& app, std::string_view decoded, const transforms::TransformConfig& config,
                      const CaptureFlags& flags, const history::Provenance& provenance,
                      std::optional<history::u128> elapsed_ms, std::uint64_t session, Samples samples);

// What a History row names as its model and mode.
history::Provenance provenance_of(const transcribe::ModelOrigin& origin, DictationMode mode);

// The first letter lower-cased; everything else as it was.
std::string lowercase_first_letter(std::string_view text);

// Pieces between white space that hold at least one letter or digit.
std::uint64_t count_words(std::string_view text);

// The cleanup's four counts.
stats::FixCounts fix_counts(const transforms::TransformOutput& cleanup);

inline constexpr std::uint64_t keycaps_auto_hide_sessions = 8;

// Adds one transcript to the statistics and saves them; at the eighth counted
// dictation turns the pill's shortcut keycaps off by default, once per install.
void record_dictation_stats(App& app, std::uint64_t session, std::uint64_t words, std::uint64_t speech_ms,
                            const stats::FixCounts& fixes);

struct HeardLists {
  std::vector<std::string> fillers;
  std::vector<std::string> backtracks;
};
HeardLists clone_heard_lists(const transforms::TransformOutput& cleanup);

// Keeps what was heard on the row when it differs from what the row holds.
history::HistoryEntry set_heard_fields(history::HistoryEntry row, std::string_view raw_decoded, HeardLists heard);

// Marks the session's verdict as transcribed, then `zidivar://transcription` to every window.
void emit_transcription(App& app, std::string_view text, history::u128 elapsed_ms, std::uint64_t session);

// Files every queued session report.
void flush_pending_reports(App& app);

// The registered Transcriber, or none before set-up registers it.
transcribe::Transcriber* try_transcriber_state(App& app);

}  // namespace zidivar_lib::worker
