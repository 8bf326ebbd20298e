#include "worker/polished.h"

#include <chrono>

#include "history/ring.h"
#include "history/saver.h"
#include "lib/app_state.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "machine/closing.h"
#include "machine/machine.h"
#include "machine/neighbours.h"
#include "platform/shell.h"
#include "recordings/writer.h"
#include "settings/state.h"
#include "tray/refresh_seam.h"
#include "verdict/verdict.h"

namespace zidivar_lib::worker {
namespace {

constexpr std::string_view machine_target = "zidivar_lib::machine";

BreakCount as_breaks(transforms::LineBreak spoken) {
  switch (spoken) {
    case transforms::LineBreak::line: return BreakCount::one;
    case transforms::LineBreak::paragraph: return BreakCount::two;
    case transforms::LineBreak::none: return BreakCount::none;
  }
  return BreakCount::none;
}

// The failures whose session keeps the "Not typed" notice on screen.
bool lingers(FailureKind kind) {
  switch (kind) {
    case FailureKind::PillInTheWay:
    case FailureKind::OurWindowInTheWay:
    case FailureKind::ShellInTheWay:
    case FailureKind::NoTextField:
    case FailureKind::ClipboardBusy:
    case FailureKind::InjectFailed: return true;
    default: return false;
  }
}

// The session's deliveries are decided; the machine goes back to idle.
void finish(App& app, std::uint64_t session) {
  verdict::settle_verdict(app.state().state<verdict::DeliveryVerdict>(), session);
  machine::set_app_state(app, state::AppState::idle);
}

void fail(App& app, std::uint64_t session, std::string_view sentence) {
  machine::file_session_failure(app, session, std::string(sentence));
  finish(app, session);
}

std::uint64_t elapsed_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// Runs the job to its end; the caller releases what the job holds.
void transcribe_and_deliver(TranscriptionJob& job) {
  App& app = *job.app;
  StateRegistry& s = app.state();
  const std::uint64_t session = job.session;

  // 1. Reports queued by earlier sessions are filed first, so they stay in order.
  flush_pending_reports(app);

  // 2. Nothing recorded: the stop came before the microphone's first packet
  // (a quick second press), which is nothing heard, not a microphone fault; a
  // microphone that really sends nothing is reported by the capture side.
  if (job.samples.empty()) {
    const bool no_sound = s.state<verdict::DeliveryVerdict>().with([&](const verdict::VerdictRecord& v) {
      return v.session_id == session && v.outcome == verdict::SessionOutcome::no_sound;
    });
    if (!no_sound) {
      log::info(target, "thinking: the session ended before any audio arrived — nothing heard");
      machine::report_nothing_heard(app, session, std::nullopt);
    }
    return finish(app, session);
  }

  // 3. The hand-over's model, even when one has loaded since.
  if (!job.model || !job.model->engine) {
    log::warn(target, "run_transcription: speech model unavailable (model load failed?)");
    return fail(app, session, no_model_sentence);
  }
  const std::shared_ptr<const transcribe::SpeechEngine> engine = job.model->engine;

  // 4 - 7. The language, one copy of the cleanup settings for the whole
  // dictation, the word list, and the session's capture flags.
  const bool multilingual = engine->is_multilingual();
  const LanguageChoice choice = session_language(app, [&] { return multilingual; }, session);
  const transforms::TransformConfig config = s.state<settings::TransformState>().get();
  const transcribe::PrimingPrompt prompt = word_list_input(word_list_entries(config));
  const auto start = std::chrono::steady_clock::now();
  const CaptureFlags flags = capture_flags(app, session);

  // 8. One decode of the whole recording, with no lock held.
  transcribe::DecodeRequest request{.samples = job.samples,
                                    .plan = choice,
                                    .prompt = prompt,
                                    .word_timings_off = flags.breaks_undeliverable || !config.spoken_punctuation,
                                    .short_chunk = false,
                                    .recut = &recut_word_list};
  auto decoded = engine->transcribe(request);
  if (!decoded) {
    log::error(target, "transcribe failed: {}", decoded.error());
    return fail(app, session, decode_failed_sentence);
  }

  // 9 - 11.
  settle_language(s.state<language::KeptLanguage>(), session, choice.code, decoded->detected_language,
                  {.rms = decoded->speech_rms, .speech_ms = decoded->speech_ms, .samples = job.samples.size()});
  const std::uint64_t elapsed = elapsed_since(start);
  log::info(target, "transcribe: {} chars in {} ms ({} samples in)", utf8::count_scalars(decoded->text), elapsed,
            job.samples.size());
  const std::vector<std::size_t> pause_breaks = find_pause_breaks(*decoded);

  // 12.
  const PostprocessResult processed =
      postprocess_transcript({.decoded = decoded->text,
                              .verdict = decoded->no_text_reason,
                              .speech_ms = decoded->speech_ms,
                              .heard_ms = decoded->speech_ms,
                              .caption_check = multilingual,
                              .echo_candidates = decoded->priming.echo_candidates,
                              .config = &config,
                              .flags = flags,
                              .pause_breaks = pause_breaks,
                              .break_mode = transforms::DeliveryKind::whole_dictation});
  const history::Provenance provenance = provenance_of(job.model->origin, DictationMode::flow);
  if (const auto* suppressed = std::get_if<Suppressed>(&processed)) {
    switch (suppressed->reason) {
      case Suppression::no_text:
        if (suppressed->silent) return fail(app, session, silent_model_sentence(suppressed->speech_ms));
        break;
      case Suppression::priming_echo:
      case Suppression::likely_hallucination: break;
      case Suppression::speech_floor:
        file_unheard_row(app, decoded->text, config, flags, provenance, elapsed, session, std::move(job.samples));
        break;
      case Suppression::empty_after_transforms:
        machine::report_nothing_heard(app, session, std::string(machine::cleanup_emptied_sentence));
        return finish(app, session);
    }
    machine::report_nothing_heard(app, session, std::nullopt);
    return finish(app, session);
  }
  const Cleaned& cleaned = std::get<Cleaned>(processed);

  // 13. A break spoken before the words is delivered only where breaks can be;
  // one spoken at the end of a Polished dictation never is.
  const BreakCount leading = flags.breaks_undeliverable ? BreakCount::none : as_breaks(cleaned.cleanup.leading_break);

  // 14. Filed and announced whether or not it will be typed.
  const std::uint64_t duration_ms = job.samples.size() * 1000 / 16000;
  auto clip = recordings::queue_recording(s, std::move(job.samples));
  const stats::FixCounts fixes = fix_counts(cleaned.cleanup);
  history::HistoryEntry row = history::new_history_row(cleaned.text, elapsed, cleaned.cleanup, provenance, session);
  row.audio = std::move(clip);
  row = set_heard_fields(std::move(row), decoded->text, clone_heard_lists(cleaned.cleanup));
  const std::string row_id = row.id;
  history::push_history(s, std::move(row));
  tray::refresh_tray_menu(s);

  const std::uint64_t trailing_silence = s.state<SessionTrailingSilenceMs>().get();
  const std::uint64_t speech_ms = duration_ms > trailing_silence ? duration_ms - trailing_silence : 0;
  record_dictation_stats(app, session, count_words(cleaned.text), speech_ms, fixes);
  emit_transcription(app, cleaned.text, elapsed, session);

  // 15 - 18.
  log::debug(machine_target, "transcription: {} chars", utf8::count_scalars(cleaned.text));
  machine::set_app_state(app, state::AppState::typing);
  const DeliverySeam delivery = complete(job.delivery);
  // This path never passes the session's delivery method.
  (void)delivery.wait_for_paste_read(std::nullopt, session);
  const InjectResult result = delivery.inject_for_session(app, session, cleaned.text, leading, BreakCount::none);

  // 19.
  const std::optional<DictationFailure> failure = failure_of(result);
  if (!failure) return finish(app, session);
  const std::string sentence = failure->kind == FailureKind::InjectFailed
                                   ? failure->text
                                   : delivery.delivery_notice_text(*failure).value_or(failure->text);
  delivery.record_outcome(app, session, *failure, row_id, sentence);
  if (const std::optional<notice::NoticeCard> card = delivery.notice_headline(*failure))
    delivery.raise_notice(app, sentence, *card, row_id);
  if (!lingers(failure->kind)) return finish(app, session);
  // The linger's end owns the session from here: it returns the machine to idle.
  machine::begin_not_typed_linger(app, session, sentence);
}

}  // namespace

std::string silent_model_sentence(std::uint32_t speech_ms) {
  const std::uint64_t seconds = (static_cast<std::uint64_t>(speech_ms) + 500) / 1000;
  return fmt::format(
      "Your microphone caught about {} seconds of what sounded like speech, but the speech model built no text from "
      "it. Music or loud noise under your voice can do this. If it happens every time in a quiet room, the model is "
      "the likely cause, not your microphone: pick a different model in Settings.",
      seconds);
}

void run_transcription(TranscriptionJob job) {
  transcribe_and_deliver(job);
  job.samples = {};
  job.model.reset();
}

void install_polished_transcription() {
  machine::Neighbours n = *machine::neighbours();
  n.run_transcription = [](App& app, Samples samples, std::optional<transcribe::LoadedModel> model,
                           std::uint64_t session) {
    run_transcription({.app = &app, .samples = std::move(samples), .model = std::move(model), .session = session});
  };
  machine::install_neighbours(std::move(n));
}

}  // namespace zidivar_lib::worker
