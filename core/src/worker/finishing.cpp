/*
 * Carries a decoded chunk from raw text to a History row, statistics and the transcription event,
 * and prepares what the recogniser needs beforehand: a language and a word list. Text passes
 * through postprocess_transcript, which either suppresses it with a reason or returns the cleaned
 * text with a record of what the transforms did; that record later feeds the fix counts and the
 * heard lists. State lives in the app's registry, and most lookups there compare session numbers,
 * because a chunk of one dictation may be finished after the next has begun.
 */
#include "worker/finishing.h"

#include <algorithm>
#include <limits>

#include <whisper.h>

#include "command_table.h"
#include "handover/session_handover.h"
#include "history/ring.h"
#include "history/saver.h"
#include "language/validate.h"
#include "lib/app_state.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "machine/neighbours.h"
#include "pill/update.h"
#include "platform/shell.h"
#include "recordings/writer.h"
#include "session_open/capture.h"
#include "settings/persist_seam.h"
#include "settings/pill_link.h"
#include "settings/state.h"
#include "transforms/pause_paragraphs.h"
#include "transforms/pipeline.h"
#include "transforms/screening.h"
#include "transforms/unicode.h"
#include "tray/refresh_seam.h"
#include "verdict/state.h"

namespace zidivar_lib::worker {
namespace uc = transforms::unicode;

// --- Language -------------------------------------------------------------

LanguageChoice session_language(App& app, const std::function<bool()>& model_is_multilingual, std::uint64_t session) {
  StateRegistry& s = app.state();
  const std::string stored = s.state<settings::LanguageState>().with(
      [](const settings::LanguageSettings& l) { return l.language; });
  const std::string setting = language::validate_stored_language(stored);

  // The kept language counts as this session's own only on an exact session match. With {7, "de"}
  // kept, a multilingual model and the setting on auto, session 7 gets the code "de", session 8
  // detects with "de" as its fallback, and session 6 detects with no fallback.
  auto& kept_state = s.state<language::KeptLanguage>();
  const std::optional<std::string> kept = kept_state.with([&](const std::optional<language::Kept>& k) {
    return k && k->session == session ? k->language : std::nullopt;
  });

  const bool multilingual = model_is_multilingual();

  LanguageChoice choice;
  // The cases run from strongest to weakest. A model that knows only English overrides even an
  // explicit setting of another language; an explicit setting overrides anything detected earlier.
  if (!multilingual) {
    choice.code = "en";
    choice.source = transcribe::LanguageSource::english_only;
  } else if (setting != "auto") {
    choice.code = setting;
    choice.source = transcribe::LanguageSource::chosen;
  } else if (kept) {
    choice.code = kept;
    choice.source = transcribe::LanguageSource::detected_earlier;
  } else {
    choice.source = transcribe::LanguageSource::detecting;
  }
  // The fallback is filled in whichever case was chosen above, and only from an earlier session,
  // so it never repeats this session's own kept language.
  choice.fallback = kept_state.with([&](const std::optional<language::Kept>& k) {
    return k && k->session < session ? k->language : std::nullopt;
  });
  return choice;
}

// Trimming and lowercasing come first so that " AUTO " is turned away like "auto". Whatever
// remains must still pass whisper_language_code, so the result can be empty for other input too.
std::optional<std::string> recogniser_language_code(std::string_view detected) {
  std::string lowered = uc::to_lower(uc::trim_white_space(detected));
  if (lowered.empty() || lowered == "auto") return std::nullopt;
  return language::whisper_language_code(lowered);
}

// Fixes the detected language for the session once there is enough evidence: enough samples,
// enough speech and enough loudness. Each early return leaves kept untouched, so a later chunk of
// the same dictation can still settle it. A language that was chosen for the decode is not a
// detection and is therefore never stored.
void settle_language(language::KeptLanguage& kept, std::uint64_t session, const std::optional<std::string>& chosen,
                     const std::optional<std::string>& detected, const SettleEvidence& evidence) {
  if (chosen || !detected) return;
  const auto code = recogniser_language_code(*detected);
  if (!code) return;
  if (evidence.samples < settle_min_samples) return;
  if (evidence.speech_ms < settle_min_speech_ms) {
    log::info(language_target, "lang-detect: too little speech to settle the language ({} ms < {} ms)",
              evidence.speech_ms, settle_min_speech_ms);
    return;
  }
  if (evidence.rms < settle_min_rms) {
    log::info(language_target, "lang-detect: speech too faint to settle the language (rms {} < {})",
              static_cast<long long>(std::llround(evidence.rms)), static_cast<long long>(settle_min_rms));
    return;
  }
  log::info(language_target, "lang-detect: keeping {} for the rest of this dictation", *code);
  kept.with([&](std::optional<language::Kept>& k) {
    // A late decode of an earlier dictation never replaces a later one's language.
    if (!k || k->session <= session) k = language::Kept{session, *code};
  });
}

// --- The word list ----------------------------------------------------------

std::vector<std::string> word_list_entries(const transforms::TransformConfig& config) {
  // Vocabulary goes before the dictionary's replacement texts, so when the cap is reached the
  // dictionary entries are the first to be left out. The views point into config; only accepted
  // entries are copied.
  std::vector<std::string_view> candidates;
  for (const auto& word : config.vocabulary) candidates.push_back(word);
  for (const auto& rule : config.dictionary) candidates.push_back(rule.to);

  std::vector<std::string> kept;
  std::vector<std::string> kept_lower;
  std::size_t length = 0;
  for (std::string_view candidate : candidates) {
    const std::string_view entry = uc::trim_white_space(candidate);
    if (entry.empty()) continue;
    std::string lower = uc::to_lower(entry);
    // Duplicates are found without regard to case, and the first spelling met is the one kept.
    if (std::ranges::find(kept_lower, lower) != kept_lower.end()) continue;
    // Length is counted in bytes as join_entries will write them, with 2 for the ", " before every
    // entry but the first. Entries of 5 and 4 bytes make 5 + 2 + 4 = 11.
    length += entry.size() + (kept.empty() ? 0 : 2);
    // Entries past the cap are dropped whole: a cut word would prime a wrong one.
    if (length > priming_text_cap_bytes) break;
    kept.emplace_back(entry);
    kept_lower.push_back(std::move(lower));
  }
  return kept;
}

namespace {

// The separator must stay two bytes long, or the length counted in word_list_entries no longer
// matches the text built here.
std::string join_entries(const std::vector<std::string>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    if (!text.empty()) text += ", ";
    text += entry;
  }
  return text;
}

std::vector<std::string> sorted_words(const std::vector<std::string>& texts) {
  std::vector<std::string> words;
  for (const auto& text : texts) {
    for (auto& word : transforms::comparison_words(text)) words.push_back(std::move(word));
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first.
  // dedupe_normalized_words also relies on sorted input for its binary search.
  std::ranges::sort(words);
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

}  // namespace

transcribe::PrimingPrompt word_list_input(const std::vector<std::string>& entries) {
  transcribe::PrimingPrompt prompt;
  prompt.text = join_entries(entries);
  prompt.known_words = sorted_words(entries);
  return prompt;
}

// Splits each candidate into comparison words and keeps the distinct word sequences in their first
// order. A candidate made up wholly of known words is dropped; one unknown word is enough to keep
// it. An empty known list turns that filter off. known must be sorted, or the binary search misses
// words.
std::vector<std::vector<std::string>> dedupe_normalized_words(const std::vector<std::string>& candidates,
                                                              const std::vector<std::string>& known) {
  const auto is_known = [&](const std::string& word) {
    if (known.size() == 1) return known.front() == word;
    return std::ranges::binary_search(known, word);
  };
  std::vector<std::vector<std::string>> out;
  for (const auto& candidate : candidates) {
    auto words = transforms::comparison_words(candidate);
    if (words.empty()) continue;
    if (std::ranges::find(out, words) != out.end()) continue;
    if (!known.empty() && std::ranges::all_of(words, is_known)) continue;
    out.push_back(std::move(words));
  }
  return out;
}

// Builds the prompt for a shortened word list. The known words stay those of the full list, while
// the echo candidate is made from the text that was really used.
transcribe::PrimingPrompt recut_word_list(const transcribe::PrimingPrompt& original, std::string_view cut_text) {
  transcribe::PrimingPrompt cut;
  cut.text = std::string(cut_text);
  cut.known_words = original.known_words;
  // Known words are deliberately passed as empty: the cut text consists of words from the list, so
  // filtering against original.known_words could drop the only candidate and leave echoes
  // undetected.
  cut.echo_candidates = dedupe_normalized_words({cut.text}, {});
  cut.carried_prefix = original.carried_prefix;
  return cut;
}

// --- Capture flags ----------------------------------------------------------

namespace {

// A terminal counts as unable to take line breaks even when its style is not marked as typed.
CaptureFlags flags_of(const CaptureSnapshot& snapshot) {
  return {.terminal = snapshot.style.terminal,
          .punctuation_off = snapshot.style.strip_punctuation,
          .breaks_undeliverable = snapshot.style.typed || snapshot.style.terminal};
}

}  // namespace

// Looks for the session in the current capture first and then in the one handed over, because a
// newer dictation may already have taken the current place. Only the flags are copied out of the
// callbacks. A session found in neither gets default flags.
CaptureFlags capture_flags(App& app, std::uint64_t session) {
  StateRegistry& s = app.state();
  auto own = s.state<CaptureApp>().with([&](const std::shared_ptr<const CaptureSnapshot>& held) {
    return held && held->target.session_id == session ? std::optional(flags_of(*held)) : std::nullopt;
  });
  if (own) return *own;
  auto handed = s.state<handover::SessionHandover>().with([&](const handover::Handover& h) {
    return h.previous && h.previous->target.session_id == session ? std::optional(flags_of(*h.previous))
                                                                  : std::nullopt;
  });
  if (handed) return *handed;
  return {};
}

// The bits are independent and add up. A terminal capture coming from flags_of sets both terminal
// and typed_delivery.
transforms::TargetProfile target_profile(const CaptureFlags& flags) {
  transforms::TargetProfile profile{0};
  if (flags.terminal) profile.bits |= transforms::TargetProfile::terminal;
  if (flags.punctuation_off) profile.bits |= transforms::TargetProfile::strip_model_punctuation;
  if (flags.breaks_undeliverable) profile.bits |= transforms::TargetProfile::typed_delivery;
  return profile;
}

// --- Post-processing --------------------------------------------------------

std::string_view suppression_name(Suppression reason) {
  switch (reason) {
    case Suppression::no_text: return "no text";
    case Suppression::priming_echo: return "priming echo";
    case Suppression::likely_hallucination: return "likely hallucination";
    case Suppression::speech_floor: return "speech floor";
    case Suppression::empty_after_transforms: return "empty after transforms";
  }
  return "no text";
}

// Reports whether the text is nothing but one candidate repeated a whole number of times. For a
// candidate of 3 words, a text of 6 words is compared as two rounds, while 4 words are ruled out
// at once because 4 % 3 is 1.
bool is_priming_echo(std::string_view text, std::span<const std::vector<std::string>> echo_candidates) {
  const auto words = transforms::comparison_words(text);
  // Without this return an empty text would match any non-empty candidate, since 0 % n is 0 and
  // the comparison loop would not run.
  if (words.empty()) return false;
  for (const auto& candidate : echo_candidates) {
    const std::size_t n = candidate.size();
    // The test for n == 0 must stand first, as it guards the remainder from a division by zero.
    if (n == 0 || words.size() % n != 0) continue;
    bool repeats = true;
    for (std::size_t i = 0; i < words.size() && repeats; ++i) repeats = words[i] == candidate[i % n];
    if (repeats) return true;
  }
  return false;
}

// Copies the recogniser's timings into the transforms' own types. The breaks are worked out
// against decoded.text, so they may only be applied together with that same text.
std::vector<std::size_t> find_pause_breaks(const transcribe::DecodeResult& decoded) {
  std::vector<transforms::TimedToken> tokens;
  tokens.reserve(decoded.word_timings.size());
  for (const auto& w : decoded.word_timings) tokens.push_back({w.start, w.end, w.t0_ms, w.t1_ms});
  std::vector<transforms::SpeechPause> pauses;
  pauses.reserve(decoded.pauses.size());
  for (const auto& p : decoded.pauses) pauses.push_back({p.start_ms, p.end_ms});
  return transforms::find_pause_breaks(decoded.text, tokens, pauses);
}

// Runs the checks from the raw text to the finished one and stops at the first that applies, so
// their order decides which reason is reported: a priming echo with too little speech is reported
// as an echo. The transforms run only on text that passed every check.
PostprocessResult postprocess_transcript(const PostprocessInput& in) {
  // Only this case passes on speech_ms and the silent flag, which tells speech that gave no text
  // from other reasons for an empty result.
  if (in.decoded.empty()) {
    return Suppressed{.reason = Suppression::no_text,
                      .speech_ms = in.speech_ms,
                      .silent = in.verdict == transcribe::NoTextReason::speech_without_text};
  }
  if (is_priming_echo(in.decoded, in.echo_candidates)) {
    log::info(target, "transcript suppressed: the priming prompt came back as the output");
    return Suppressed{.reason = Suppression::priming_echo};
  }
  // The cleaned copy serves the checks alone; the transforms below start again from in.decoded.
  // Both forms are tested because stripping annotations can expose a non-speech text or remove the
  // very thing that marks it as one.
  const std::string cleaned = transforms::strip_sound_annotations(in.decoded);
  const bool hallucination = transforms::is_non_speech_transcript(in.decoded) ||
                             transforms::is_non_speech_transcript(cleaned) ||
                             transforms::is_caption_credit(in.decoded, in.heard_ms, in.caption_check) ||
                             transforms::is_caption_credit(cleaned, in.heard_ms, in.caption_check);
  if (hallucination) {
    // Only the number of characters is logged, not the dictated text.
    log::debug(target, "transcript suppressed as likely hallucination ({} chars)", utf8::count_scalars(in.decoded));
    return Suppressed{.reason = Suppression::likely_hallucination};
  }
  // The comparison is strict, so speech of exactly speech_floor_ms passes.
  if (in.heard_ms < speech_floor_ms) {
    log::info(target, "transcript not typed: the speech detector heard {} ms of speech", in.heard_ms);
    return Suppressed{.reason = Suppression::speech_floor};
  }
  // A null config means no rules. The empty one is static so that the reference stays valid and is
  // built only once.
  static const transforms::TransformConfig no_rules;
  const transforms::TransformConfig& config = in.config != nullptr ? *in.config : no_rules;
  const transforms::TargetProfile profile = target_profile(in.flags);
  transforms::TransformOutput output = transforms::apply_transforms(in.decoded, config, profile, in.break_mode);
  // The raw text goes in beside the output because the pause breaks refer to positions in the raw
  // text, not in the transformed one.
  output = transforms::apply_pause_paragraphs(in.decoded, std::move(output), in.pause_breaks,
                                              config.spoken_punctuation, profile);
  // Empty text with a trailing break is let through: a chunk that came down to a bare line break
  // still has something to deliver.
  if (output.text.empty() && output.trailing_break == transforms::LineBreak::none) {
    log::info(target, "transcript empty after transforms — skipping delivery");
    return Suppressed{.reason = Suppression::empty_after_transforms};
  }
  // The text is copied out first, since the next line moves output away and the result needs both.
  std::string text = output.text;
  return Cleaned{std::move(text), std::move(output)};
}

// --- Filing and counting ----------------------------------------------------

void file_unheard_row(App& app, std::string_view decoded, const transforms::TransformConfig& config,
                      const CaptureFlags& flags, const history::Provenance& provenance,
                      std::optional<history::u128> elapsed_ms, std::uint64_t session, Samples samples) {
  // Files a History row for text that was not delivered, marked as unheard. The transforms run as
  // not_delivered but with the session's flags.
  StateRegistry& s = app.state();
  const transforms::TransformOutput output =
      transforms::apply_transforms(decoded, config, target_profile(flags), transforms::DeliveryKind::not_delivered);
  // This return stands before the recording is queued, so no clip is saved without a row to own
  // it.
  if (output.text.empty()) return;
  auto clip = recordings::queue_recording(s, std::move(samples));
  history::HistoryEntry row = history::new_history_row(output.text, elapsed_ms, output, provenance, session);
  row.audio = std::move(clip);
  row.unheard = true;
  history::push_history(s, std::move(row));
  tray::refresh_tray_menu(s);
}

// Only a catalog model passes its id on; the other two are described by their kind alone.
history::Provenance provenance_of(const transcribe::ModelOrigin& origin, DictationMode mode) {
  history::Provenance p;
  p.mode = mode;
  switch (origin.kind) {
    case transcribe::ModelOrigin::Kind::embedded: p.model.kind = history::ProvenanceModel::Kind::embedded; break;
    case transcribe::ModelOrigin::Kind::catalog:
      p.model.kind = history::ProvenanceModel::Kind::catalog;
      p.model.catalog_id = origin.id;
      break;
    case transcribe::ModelOrigin::Kind::unrecognized:
      p.model.kind = history::ProvenanceModel::Kind::unrecognized;
      break;
  }
  return p;
}

// Skips anything before the first letter and lowers that letter only, so "42 Apples" becomes "42
// apples". Text without a letter comes back unchanged.
std::string lowercase_first_letter(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const uc::Char c = uc::decode(text, pos);
    if (uc::is_alphabetic(c.cp)) {
      std::string lowered;
      if (c.cp < 0x80) {
        lowered = std::string(1, uc::ascii_fold(text[pos]));
      } else if (c.cp >= 0xC0 && c.cp <= 0xDE && c.cp != 0xD7) {
        // Latin-1 capitals sit 32 below their small letters, two bytes each.
        const char32_t small = c.cp + 32;
        // For É, U+00C9, small is U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29,
        // giving 0xA9, which is é in UTF-8.
        lowered = {static_cast<char>(0xC0 | (small >> 6)), static_cast<char>(0x80 | (small & 0x3F))};
      } else if (c.cp >= 0x100) {
        lowered = uc::to_lower(text.substr(pos, c.size));
      } else {
        // What is left between U+0080 and U+00FF has no capital to lower and is copied as it
        // stands.
        lowered = std::string(text.substr(pos, c.size));
      }
      std::string out(text.substr(0, pos));
      out += lowered;
      out += text.substr(pos + c.size);
      return out;
    }
    pos += c.size;
  }
  return std::string(text);
}

// Counts the pieces between white space that hold at least one letter or digit. "well - done" has
// three pieces but counts as 2, and "don't" counts as 1.
std::uint64_t count_words(std::string_view text) {
  std::uint64_t count = 0;
  bool in_piece = false;
  bool piece_has_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const uc::Char c = uc::decode(text, pos);
    pos += c.size;
    if (uc::is_white_space(c.cp)) {
      if (in_piece && piece_has_word) ++count;
      in_piece = piece_has_word = false;
      continue;
    }
    in_piece = true;
    if (uc::is_alphanumeric(c.cp)) piece_has_word = true;
  }
  // The last piece has no white space after it to close it, so it is counted here.
  if (in_piece && piece_has_word) ++count;
  return count;
}

stats::FixCounts fix_counts(const transforms::TransformOutput& cleanup) {
  stats::FixCounts counts{.fillers_removed = cleanup.fillers_removed, .backtracks_applied = cleanup.backtracks_applied};
  // The sum stops at the largest value instead of wrapping to a small one. Comparing b with max -
  // a finds the overflow before it happens: with a at max - 1 and b at 3, 3 > 1 gives max.
  const auto add = [](std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
  };
  for (const auto& s : cleanup.corrections) counts.corrections = add(counts.corrections, s.count);
  for (const auto& s : cleanup.snippets_fired) counts.snippets = add(counts.snippets, s.count);
  return counts;
}

// Adds a dictation to the statistics and, once enough sessions are counted, hides the pill's
// shortcut keycaps. With no words, or with statistics turned off, neither happens.
void record_dictation_stats(App& app, std::uint64_t session, std::uint64_t words, std::uint64_t speech_ms,
                            const stats::FixCounts& fixes) {
  StateRegistry& s = app.state();
  auto& st = s.state<settings::StatsState>();
  if (words == 0 || !st.enabled.load()) return;
  stats::record_dictation_stats(st, session, words, speech_ms, fixes);

  // The snapshot is taken after recording so that its total takes this dictation into account.
  const std::uint64_t sessions = stats::stats_snapshot(st).total_sessions;
  if (sessions < keycaps_auto_hide_sessions) return;
  const auto hidden = settings::auto_hide_pill_keycaps(s);
  if (!hidden) return;
  // The pill is told only if the keycaps were visible, but the changed setting is saved in either
  // case.
  if (hidden->were_shown) pill::pill_update(app, pill::KeycapsSet{false});
  (void)settings::persist_settings(s);
  log::info(pill_target,
            "pill: the shortcut keycaps have been shown through {} delivered dictations and are now off by default — "
            "Settings turns them back on for good",
            keycaps_auto_hide_sessions);
}

HeardLists clone_heard_lists(const transforms::TransformOutput& cleanup) {
  return {cleanup.heard_fillers, cleanup.heard_backtracks};
}

// Keeps the raw text only where it differs from the row's own: raw "um hello" beside a row "hello"
// is stored, raw " hello " is not. The three heard fields are set or cleared together, so no lists
// are left without the text they belong to.
history::HistoryEntry set_heard_fields(history::HistoryEntry row, std::string_view raw_decoded, HeardLists heard) {
  const std::string_view trimmed = uc::trim_white_space(raw_decoded);
  if (!trimmed.empty() && trimmed != row.text) {
    row.heard_text = std::string(trimmed);
    row.heard_fillers = std::move(heard.fillers);
    row.heard_backtracks = std::move(heard.backtracks);
  } else {
    row.heard_text.reset();
    row.heard_fillers.clear();
    row.heard_backtracks.clear();
  }
  return row;
}

// Marks the session as transcribed before the event goes out, so a listener that looks at the
// verdict finds it already set. If the record has passed to another session it is left alone, but
// the event is still sent.
void emit_transcription(App& app, std::string_view text, history::u128 elapsed_ms, std::uint64_t session) {
  auto& dv = app.state().state<verdict::DeliveryVerdict>();
  dv.with_wake([&](verdict::VerdictRecord& v) {
    if (v.session_id == session) v.transcribed = true;
  });
  nlohmann::ordered_json payload;
  // The elapsed time is wider than the 64-bit integers a JSON number holds here, so it is capped;
  // a plain cast would wrap a huge value to a small one.
  payload["text"] = text;
  const auto capped = elapsed_ms > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                              : static_cast<std::uint64_t>(elapsed_ms);
  payload["elapsed_ms"] = capped;
  payload["session_id"] = session;
  // A failed emit is only logged; the caller is not told, and the verdict mark stays set.
  if (auto sent = app.emit(events::transcription, payload); !sent)
    log::error(target, "transcription event failed to emit: {}", sent.error());
}

void flush_pending_reports(App& app) { machine::neighbours()->flush_pending_reports(app); }

transcribe::Transcriber* try_transcriber_state(App& app) { return app.state().try_state<transcribe::Transcriber>(); }

}  // namespace zidivar_lib::worker
