/*
 * Turns recorded audio chunks into typed text, one after another on the worker's thread. The loop
 * hands each chunk to `transcribe_and_inject_chunk`, which decodes it, cleans the text, joins it
 * to the session's previous chunk and delivers it; a failure comes back as a value and goes to
 * `report_chunk_failure`. Text is filed in History before typing is tried, so a failed delivery
 * does not lose the words. Registry states carry what the next chunk needs: the breaks already
 * typed, the last pause and whether the text ended a sentence. The verdict is settled only after
 * the session's final chunk has been dropped.
 */
#include "worker/chunk_worker.h"

#include "audio/speech_loss.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "history/ring.h"
#include "history/saver.h"
#include "history/state.h"
#include "lib/app_state.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "lib/utf8.h"
#include "machine/machine.h"
#include "pill/update.h"
#include "platform/shell.h"
#include "recordings/writer.h"
#include "session_open/capture.h"
#include "settings/state.h"
#include "tray/refresh_seam.h"
#include "verdict/verdict.h"
#include "worker/finishing.h"

namespace zidivar_lib::worker {
namespace {

using audio::Chunk;
using audio::ChunkKind;

// The uses in this code leave `row` empty: such a failure has no transcript row for an outcome to
// mark or a notice to point at.
std::optional<ChunkFailure> failed(FailureKind kind, std::optional<std::string> row = std::nullopt) {
  return ChunkFailure{DictationFailure{kind}, std::move(row)};
}

std::uint8_t break_count(transforms::LineBreak spoken) {
  switch (spoken) {
    case transforms::LineBreak::line: return 1;
    case transforms::LineBreak::paragraph: return 2;
    case transforms::LineBreak::none: return 0;
  }
  return 0;
}

// Trailing white space is ignored, but the mark must be the last byte before it: "Done. " counts,
// while a full stop followed by a closing quote does not. Empty text does not end a sentence.
bool ends_sentence(std::string_view text) {
  const std::string_view kept = utf8::trim_end_white_space(text);
  return !kept.empty() && (kept.back() == '.' || kept.back() == '!' || kept.back() == '?');
}

history::Provenance provenance_of(const transcribe::ModelOrigin& origin, ChunkKind kind) {
  return worker::provenance_of(origin, kind == ChunkKind::live ? DictationMode::instant : DictationMode::flow);
}

// The line breaks already typed at the end of the session's text.
std::uint8_t pending_breaks(StateRegistry& s, std::uint64_t session) {
  // A break left by another session counts as none, so a session does not inherit its
  // predecessor's line breaks.
  return s.state<TrailingBreak>().with([&](const std::optional<SpokenBreak>& b) -> std::uint8_t {
    return b && b->session == session ? b->breaks : 0;
  });
}

// After a delivery attempt: a value of a later session is left alone.
void store_trailing_break(StateRegistry& s, std::uint64_t session, std::uint8_t breaks) {
  s.state<TrailingBreak>().with([&](std::optional<SpokenBreak>& b) {
    // Session ids are compared as growing numbers: a late chunk of an older session must not
    // overwrite what a newer one has typed.
    if (b && b->session > session) return;
    if (breaks == 0) {
      b.reset();
    } else {
      b = SpokenBreak{session, breaks};
    }
  });
}

// A delivery of the session went wrong: the next chunk gets no pause paragraph.
void invalidate_seam_silence(StateRegistry& s, std::uint64_t session) {
  s.state<SeamSilence>().with([&](std::optional<SeamMark>& m) {
    // Only the flag is cleared. `join_seam` stores a fresh valid mark with the next chunk, so the
    // effect lasts for one seam.
    if (m && m->session == session) m->valid = false;
  });
}

// What the seam with the session's previous chunk decided.
struct Seam {
  bool paragraph = false;             // a long pause after a finished sentence
  std::uint8_t pending = 0;           // breaks already typed at the end
  std::uint8_t leading_spoken = 0;    // a counted spoken break before the words
  std::uint8_t trailing_spoken = 0;   // a spoken break after them, when deliverable
};

// Decides from what the previous chunk left, may change `text` and `raw`, and only then stores
// this chunk's values for the next one. The decisions have to come before the overwrite, and both
// happen under the same locks.
Seam join_seam(StateRegistry& s, std::uint64_t session, const Chunk& chunk, std::uint32_t leading_silence_ms,
               const CaptureFlags& flags, bool format_as_i_speak, const transforms::TransformOutput& cleanup,
               std::string& text, std::string& raw) {
  Seam seam;
  seam.pending = pending_breaks(s, session);
  // When breaks cannot be delivered, the spoken ones count as zero and no pause paragraph is made.
  const bool deliverable = !flags.breaks_undeliverable;
  seam.leading_spoken = deliverable ? break_count(cleanup.leading_break) : 0;
  seam.trailing_spoken = deliverable ? break_count(cleanup.trailing_break) : 0;

  // Both held together, ContinuationState first: nothing else takes them.
  s.state<ContinuationState>().with([&](std::optional<Continuation>& cont) {
    s.state<SeamSilence>().with([&](std::optional<SeamMark>& mark) {
      const bool ours = cont && cont->session == session;
      // With no continuation of this session, or one that does not say, the earlier text counts as
      // finished. A session's first chunk therefore keeps its capital and is not treated as the
      // rest of a sentence.
      const bool ended = ours ? cont->ended_sentence.value_or(true) : true;
      const bool stale = cont && cont->session > session;
      // The pause spans the seam: 900 ms of silence ending the last chunk and 700 ms opening this
      // one make 1600 ms to compare with `seam_paragraph_ms`. The sum is made in 64 bits so it
      // cannot overflow.
      const std::uint64_t pause = static_cast<std::uint64_t>(mark ? mark->trailing_ms : 0) + leading_silence_ms;
      seam.paragraph = mark && mark->valid && mark->session == session && pause >= seam_paragraph_ms &&
                       deliverable && format_as_i_speak && ended;
      // The chunk continues an unfinished sentence with no break in between, so its first letter
      // should not look like a new start. `raw` is changed as well, to keep the heard text in step
      // with the typed text.
      if (seam.leading_spoken == 0 && seam.pending == 0 && !ended && !flags.punctuation_off) {
        text = lowercase_first_letter(text);
        raw = lowercase_first_letter(raw);
      }
      // A later session already owns both values, so this older chunk leaves them alone.
      if (stale) return;
      cont = Continuation{session, ends_sentence(text)};
      mark = SeamMark{true, session, chunk.trailing_silence_ms};
    });
  });
  return seam;
}

// The session's delivery method as its opening snapshotted it; none (unknown) otherwise.
std::optional<InjectMode> inject_mode(StateRegistry& s, std::uint64_t session) {
  // The snapshot may already belong to a newer session, whose method would be the wrong one here.
  return s.state<CaptureApp>().with([&](const std::shared_ptr<const CaptureSnapshot>& held) -> std::optional<InjectMode> {
    if (held && held->target.session_id == session) return held->routing.method;
    return std::nullopt;
  });
}

// Only a spoken break was said: the breaks it stands for, unless they are already there.
std::optional<ChunkFailure> deliver_break_alone(platform::App& app, std::uint64_t session, const Seam& seam,
                                                const DeliverySeam& delivery) {
  StateRegistry& s = app.state();
  // A pause paragraph is worth two breaks, and the total is capped at two: a paragraph plus a
  // spoken line is still 2.
  std::uint8_t breaks = std::min<std::uint8_t>(2 * (seam.paragraph ? 1 : 0) + seam.trailing_spoken, 2);
  // Breaks already at the end are taken off the limit: a spoken paragraph after one typed line
  // break asks for 2 and types 1, and after two it types none. This needs `pending` to be at most
  // 2, which the stored values keep to.
  breaks = std::min<std::uint8_t>(breaks, 2 - seam.pending);
  if (breaks == 0) {
    log::info(target, "chunk (session {}): a spoken break with nothing to type for it", session);
    return std::nullopt;
  }
  if (machine::is_session_cancelled(app, session)) return std::nullopt;
  (void)delivery.wait_for_paste_read(inject_mode(s, session), session);
  const InjectResult result =
      delivery.inject_for_session(app, session, std::string(), BreakCount::none, static_cast<BreakCount>(breaks));
  const bool typed = result.kind == InjectResult::Kind::Typed;
  // A failed attempt leaves the end of the typed text uncertain, so the next chunk gets no pause
  // paragraph.
  if (!typed) invalidate_seam_silence(s, session);
  // Stores the total now at the end, not just what was added: one pending and one typed make 2. A
  // failure stores 0, which clears the record.
  store_trailing_break(s, session, typed ? (seam.pending + breaks == 1 ? 1 : 2) : 0);
  if (!typed) log::info(target, "chunk (session {}): the spoken break alone was not typed", session);
  // A break that was not typed is logged but is not a failure, since no words were withheld.
  return std::nullopt;
}

// Whether the chunk in hand has reached History, so a fault while handling it
// can tell words that are kept from words that are gone. One per worker thread.
thread_local bool t_chunk_filed = false;

std::optional<ChunkFailure> deliver_text(platform::App& app, const Chunk& chunk, std::uint64_t session,
                                         const std::string& text, const std::string& raw, const Cleaned& cleaned,
                                         const history::Provenance& provenance, std::uint64_t elapsed_ms,
                                         const Seam& seam, std::vector<std::int16_t> samples,
                                         const DeliverySeam& delivery) {
  StateRegistry& s = app.state();

  // Counted and filed whether or not it will be typed.
  const std::uint64_t words = count_words(text);
  // Sixteen samples make a millisecond: 48000 samples are 3000 ms, and with 500 ms of trailing
  // silence 2500 ms count as speech. The comparison below keeps the unsigned subtraction from
  // wrapping when the silence is as long as the chunk or longer.
  const std::uint64_t duration_ms = samples.size() / 16;
  const std::uint64_t speech_ms = duration_ms > chunk.trailing_silence_ms ? duration_ms - chunk.trailing_silence_ms : 0;
  record_dictation_stats(app, session, words, speech_ms, fix_counts(cleaned.cleanup));
  // Moves the samples away, so their length has to be read before this.
  std::optional<std::string> clip = recordings::queue_recording(s, std::move(samples));
  history::HistoryEntry row = history::new_history_row(text, elapsed_ms, cleaned.cleanup, provenance, session);
  row.audio = std::move(clip);
  row = set_heard_fields(std::move(row), raw, clone_heard_lists(cleaned.cleanup));
  // Copied before the row is moved into the history; a failure carries it back so that its outcome
  // lands on this very row.
  const std::string row_id = row.id;
  history::history_push(s.state<history::History>(), std::move(row));
  // Set as soon as the row is in, so a fault in the steps that follow, typing included, is not
  // reported as lost speech.
  t_chunk_filed = true;
  history::notify_history_changed(s);
  tray::refresh_tray_menu(s);
  emit_transcription(app, text, elapsed_ms, session);

  // A chunk already queued when its session was cancelled stays in History, untyped.
  if (machine::is_session_cancelled(app, session)) {
    log::info(target, "chunk (session {}): the session was cancelled — not typed", session);
    return std::nullopt;
  }
  const auto waited = delivery.wait_for_paste_read(inject_mode(s, session), session);
  if (waited.count() > 0) {
    log::info(target, "chunk (session {}): waited {} ms for the previous paste to be read", session, waited.count());
  }

  std::uint8_t leading = 0;
  // Tops the breaks up to a blank line: with none typed yet it adds 2, with one it adds 1, with
  // two it adds nothing.
  if (seam.paragraph || seam.leading_spoken == 2) {
    leading = 2 - seam.pending;
  } else if (seam.leading_spoken == 1) {
    // A spoken line break is added even after one that is already there, making two, but never a
    // third.
    leading = seam.pending == 2 ? 0 : 1;
  }
  const std::uint8_t trailing = seam.trailing_spoken;

  const InjectResult result = delivery.inject_for_session(app, session, text, static_cast<BreakCount>(leading),
                                                          static_cast<BreakCount>(trailing));
  const bool typed = result.kind == InjectResult::Kind::Typed;
  if (!typed) invalidate_seam_silence(s, session);
  // The words now stand after any earlier breaks, so only this chunk's own trailing ones are kept,
  // with nothing added from `pending`.
  store_trailing_break(s, session, typed ? trailing : 0);

  std::optional<DictationFailure> failure = failure_of(result);
  if (!failure) return std::nullopt;
  return ChunkFailure{std::move(*failure), row_id};
}

std::mutex installed_mutex;
std::shared_ptr<const DeliverySeam> installed;

std::shared_ptr<const DeliverySeam> delivery_in_force() {
  std::lock_guard guard(installed_mutex);
  // With nothing installed, a seam completed from an empty one is made and kept, so later callers
  // share it.
  if (!installed) installed = std::make_shared<const DeliverySeam>(complete({}));
  return installed;
}

}  // namespace

// An empty answer does not always mean text was typed: a cancelled session and a lone spoken break
// also return none, because there is nothing to report. Exceptions are left to `chunk_worker`.
std::optional<ChunkFailure> transcribe_and_inject_chunk(platform::App& app, audio::Chunk& chunk,
                                                        const DeliverySeam& delivery) {
  StateRegistry& s = app.state();
  const std::uint64_t session = chunk.session_id;

  // 1, 2. The samples first, so a chunk handled here is never counted as lost speech.
  std::vector<std::int16_t> samples = chunk.take_samples();
  if (samples.empty()) return failed(FailureKind::NoAudio);
  if (chunk.kind == ChunkKind::none) {
    log::error(target, "chunk (session {}): audio with no session mode — dropping", session);
    return failed(FailureKind::NoAudio);
  }

  // 3. The model: the lock only while its reference is taken.
  transcribe::Transcriber* transcriber = try_transcriber_state(app);
  // A missing Transcriber is a mistake in the start-up order rather than a fault of this chunk, so
  // it is not returned as a failure.
  if (transcriber == nullptr) panic("the chunk worker runs before the Transcriber is registered");
  const std::optional<transcribe::LoadedModel> model = transcriber->loaded->get();
  if (!model || !model->engine) {
    log::warn(target, "chunk: Whisper context unavailable, dropping chunk");
    return failed(FailureKind::ModelUnavailable);
  }
  // Reached through `model`, so that local has to stay in scope until the engine's last use, in
  // step 12.
  const transcribe::SpeechEngine& engine = *model->engine;
  const history::Provenance provenance = provenance_of(model->origin, chunk.kind);

  // 4 - 7.
  const LanguageChoice choice = session_language(app, [&engine] { return engine.is_multilingual(); }, session);
  // One copy serves the prompt, the decode and the cleanup, so a settings change part-way cannot
  // mix two configurations in one chunk.
  const transforms::TransformConfig config = s.state<settings::TransformState>().get();
  const transcribe::PrimingPrompt prompt = word_list_input(word_list_entries(config));
  const auto started = std::chrono::steady_clock::now();
  const CaptureFlags flags = capture_flags(app, session);

  // 8. The decode, with no lock held.
  transcribe::DecodeRequest request;
  request.samples = samples;
  request.plan = choice;
  request.prompt = prompt;
  // The same two conditions rule out a pause paragraph in `join_seam`.
  request.word_timings_off = flags.breaks_undeliverable || !config.spoken_punctuation;
  request.short_chunk = chunk.kind == ChunkKind::live;
  request.recut = recut_word_list;
  auto decoded = engine.transcribe(request);
  if (!decoded) {
    log::warn(target, "chunk: transcribe failed: {}", decoded.error());
    return failed(FailureKind::InferenceFailed);
  }

  // 9 - 11.
  settle_language(s.state<language::KeptLanguage>(), session, choice.code, decoded->detected_language,
                  SettleEvidence{decoded->speech_rms, decoded->speech_ms, samples.size()});
  const std::vector<std::size_t> pause_breaks = find_pause_breaks(*decoded);
  // Covers the decode, the language settling and the pause search, but not the cleanup or the
  // delivery.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const std::uint64_t elapsed_ms = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
  log::info(target, "chunk: {} chars in {} ms ({} samples in)", utf8::count_scalars(utf8::lossy(decoded->text)),
            elapsed_ms, samples.size());

  // 12.
  PostprocessInput input;
  input.decoded = decoded->text;
  input.verdict = decoded->no_text_reason;
  input.speech_ms = decoded->speech_ms;
  input.heard_ms = decoded->speech_ms;
  input.caption_check = engine.is_multilingual();
  input.echo_candidates = decoded->priming.echo_candidates;
  input.config = &config;
  input.flags = flags;
  input.pause_breaks = pause_breaks;
  input.break_mode = transforms::DeliveryKind::dictation_piece;
  PostprocessResult finished = postprocess_transcript(input);
  if (const auto* suppressed = std::get_if<Suppressed>(&finished)) {
    switch (suppressed->reason) {
      case Suppression::no_text:
        // Kept apart from `NoSpeech` because it ranks as a problem, while `NoSpeech` only raises
        // the session to nothing heard.
        if (suppressed->silent) {
          return ChunkFailure{DictationFailure{.kind = FailureKind::SilentModel, .speech_ms = suppressed->speech_ms},
                              std::nullopt};
        }
        return failed(FailureKind::NoSpeech);
      case Suppression::priming_echo: return failed(FailureKind::PromptEcho);
      case Suppression::likely_hallucination: return failed(FailureKind::Hallucination);
      case Suppression::speech_floor:
        file_unheard_row(app, decoded->text, config, flags, provenance, elapsed_ms, session, std::move(samples));
        // The words are kept in the unheard row, so a later fault must not call them lost. The
        // failure carries no row id, and the history's outcome edit skips unheard rows anyway.
        t_chunk_filed = true;
        return failed(FailureKind::Hallucination);
      case Suppression::empty_after_transforms: return failed(FailureKind::EmptyAfterTransforms);
    }
  }
  // Each suppression reason has returned above, so only the cleaned text is left.
  Cleaned& cleaned = std::get<Cleaned>(finished);

  // 13. The seam with the session's previous chunk.
  std::string text = cleaned.text;
  std::string raw = decoded->text;
  const Seam seam = join_seam(s, session, chunk, decoded->speech_start_ms, flags, config.spoken_punctuation,
                              cleaned.cleanup, text, raw);

  // 14, 15.
  if (text.empty()) return deliver_break_alone(app, session, seam, delivery);
  return deliver_text(app, chunk, session, text, raw, cleaned, provenance, elapsed_ms, seam, std::move(samples),
                      delivery);
}

void report_chunk_failure(platform::App& app, std::uint64_t session, const ChunkFailure& failure,
                          const DeliverySeam& delivery) {
  const std::optional<std::string> sentence = delivery.delivery_notice_text(failure.failure);
  // A failure without a sentence leaves no history row, notice or pill message. Only
  // `EmptyAfterTransforms` marks the verdict, and only while that still describes this session.
  if (!sentence) {
    if (failure.failure.kind == FailureKind::EmptyAfterTransforms) {
      auto& verdict = app.state().state<verdict::DeliveryVerdict>();
      verdict.with([&](verdict::VerdictRecord& v) {
        if (v.session_id == session) v.cleanup_emptied = true;
      });
    }
    log::debug(target, "chunk (session {}) delivered nothing: {}", session, failure_debug_name(failure.failure));
    return;
  }
  delivery.record_outcome(app, session, failure.failure, failure.row_id, *sentence);

  if (const std::optional<notice::NoticeCard> card = delivery.notice_headline(failure.failure)) {
    if (!failure.row_id) {
      log::warn(target,
                "chunk (session {}): text was withheld but no history row was filed, so there is nothing for a "
                "recovery notice to point at",
                session);
    } else {
      delivery.raise_notice(app, *sentence, *card, *failure.row_id);
    }
  }

  // Only these kinds also reach the pill and the inject error event. Others, such as `TargetMoved`
  // and `TooLateToInject`, end with the recorded outcome and any notice raised above.
  switch (failure.failure.kind) {
    case FailureKind::PillInTheWay:
    case FailureKind::OurWindowInTheWay:
    case FailureKind::ShellInTheWay:
    case FailureKind::NoTextField:
    case FailureKind::InjectFailed:
    case FailureKind::ClipboardBusy:
      pill::pill_update(app, pill::IssueRaised{*sentence, session});
      (void)deliver::emit_inject_error(app, {.session_id = session, .error = *sentence});
      break;
    default: break;
  }
}

namespace {

void report_lost_chunk(platform::App& app, std::uint64_t session, std::size_t samples) {
  StateRegistry& s = app.state();
  s.state<verdict::DeliveryVerdict>().with([&](verdict::VerdictRecord& v) {
    if (v.session_id == session) v.speech_lost = true;
  });
  // Has to stay outside the lambda above: it raises the outcome under the verdict's own mutex,
  // which is not recursive.
  verdict::file_problem_row(s, session, audio::lost_speech_sentence(samples));
}

}  // namespace

void chunk_worker(platform::App& app, audio::Receiver<audio::Chunk>& chunks, const DeliverySeam& delivery) {
  for (;;) {
    audio::Received<Chunk> received = chunks.recv();
    // A receive without a value ends the loop as well, so `chunk` below is always filled from a
    // real one.
    if (received.status != audio::RecvStatus::received || !received.value) {
      log::info("zidivar_lib", "chunk worker: channel closed, exiting");
      return;
    }
    Chunk chunk = std::move(*received.value);
    // Copied now because the chunk is moved away before the session is settled.
    const std::uint64_t session = chunk.session_id;
    const bool final = chunk.session_end;

    flush_pending_reports(app);
    // Read before `take_samples` empties the chunk; the handler below needs the original count for
    // its report.
    const std::size_t held = chunk.samples.size();
    // The flag outlives a chunk because it belongs to the thread. Left set, it would hide the next
    // chunk's lost words.
    t_chunk_filed = false;
    // A fault in one chunk ends that chunk, never the thread every later dictation needs.
    try {
      if (auto failure = transcribe_and_inject_chunk(app, chunk, delivery)) {
        report_chunk_failure(app, session, *failure, delivery);
      }
    } catch (const std::exception&) {
      log::error(target, "chunk (session {}): handling the chunk failed — dropping it", session);
      // Samples still in the chunk are counted as lost when it is dropped; taken
      // ones whose words never reached History are reported here, once.
      if (held > 0 && chunk.samples.empty() && !t_chunk_filed) report_lost_chunk(app, session, held);
    }

    // Dropping the chunk releases its guard: the marker's settles the session's pending delivery.
    { Chunk done = std::move(chunk); }
    // Stands outside the `try`, so a final chunk that failed still settles its session. Coming
    // after the drop, it cannot declare the session over while this chunk's guard is still
    // counted.
    if (final) verdict::settle_verdict(app.state().state<verdict::DeliveryVerdict>(), session);
  }
}

void install_chunk_delivery(DeliverySeam seam) {
  // Completed before the lock is taken, so the mutex is held only for the swap.
  auto completed = std::make_shared<const DeliverySeam>(complete(std::move(seam)));
  std::lock_guard guard(installed_mutex);
  installed = std::move(completed);
}

void run_chunk_worker(platform::App& app, std::shared_ptr<audio::Receiver<audio::Chunk>> receiver) {
  // Fetched once for the whole loop: a seam installed later does not reach a running worker. This
  // local also keeps the seam alive, since the loop only holds a reference.
  const std::shared_ptr<const DeliverySeam> delivery = delivery_in_force();
  chunk_worker(app, *receiver, *delivery);
}

}  // namespace zidivar_lib::worker
