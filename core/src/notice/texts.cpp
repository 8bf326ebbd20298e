/*
 * Turns a dictation failure into the words shown for it, stores them as the pending notice and
 * tells the rest of the app. delivery_notice_text gives the full sentence and notice_headline the
 * shorter card; each may answer none, and a failure can have a sentence without a card.
 * set_pending_notice needs both, plus the History row. It must run before announce_notice, because
 * the event sent there carries no content and only prompts a fresh look at the stored notice.
 */
#include "notice/texts.h"

#include <fmt/format.h>

#include "command_table.h"
#include "lib/log.h"
#include "platform/shell.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::notice {

using verdict::FailureKind;

std::optional<std::string> delivery_notice_text(const verdict::DictationFailure& failure) {
  switch (failure.kind) {
    case FailureKind::NoAudio:
    case FailureKind::NoSpeech:
    case FailureKind::Hallucination:
    case FailureKind::PromptEcho:
    // These five kinds get no sentence at all, and card_words gives them no card either.
    case FailureKind::EmptyAfterTransforms: return std::nullopt;
    // This kind and the next two speak of lost or missing text. They have a sentence but no card,
    // since there is no saved text for a card to offer.
    case FailureKind::ModelUnavailable:
      return "The speech model isn't loaded, so part of that dictation was lost. Wait for it to finish loading, then "
             "try again.";
    case FailureKind::InferenceFailed:
      return "Transcription failed partway through that dictation, so some of what you said was lost.";
    case FailureKind::SilentModel:
      // Adding 500 before dividing rounds to the nearest second: 1499 ms gives 1999 / 1000 = 1,
      // and 1500 ms gives 2000 / 1000 = 2. The value is widened before the addition so the sum
      // cannot wrap in a narrower type.
      return fmt::format(
          "Your microphone caught about {} seconds of what sounded like speech, but the speech model built no text "
          "from it. Music or loud noise under your voice can do this. If it happens every time in a quiet room, the "
          "model is the likely cause, not your microphone: pick a different model in Settings.",
          (static_cast<std::uint64_t>(failure.speech_ms) + 500) / 1000);
    case FailureKind::TooLateToInject:
      return "A phrase finished transcribing after that dictation had ended, so it wasn't typed — it's saved in "
             "History.";
    case FailureKind::TargetMoved:
      // With progress recorded, say 12 of 40, the sentence reads "only 12 of 40 characters
      // arrived". Without it nothing was counted as typed, and the plain sentence below is used.
      // card_words makes the same split, so the two must be changed together.
      if (failure.partly)
        return fmt::format("The window you dictated into was no longer in front while ZidiVar was typing, so only {} of "
                           "{} characters arrived — the rest is saved in History.",
                           failure.partly->typed, failure.partly->total);
      return "That text finished transcribing after you had switched to another application, so it wasn't typed — "
             "it's saved in History.";
    case FailureKind::PillInTheWay:
      return "ZidiVar's dictation bar had the keyboard when that text was ready, so it wasn't typed into your app — "
             "it's saved in History. Starting and stopping with the keyboard shortcut avoids this.";
    case FailureKind::OurWindowInTheWay:
      return "A ZidiVar window was in front when that text was ready, so it wasn't typed where you dictated it — "
             "it's saved in History.";
    case FailureKind::ShellInTheWay:
      return "The taskbar was in front when that text was ready, so it wasn't typed — it's saved in History.";
    case FailureKind::NoTextField: return "Nothing to type into — click a text box first. The words are saved in History.";
    // The failure brings its own sentence, passed on unchanged; card_words shows the same text as
    // the detail under its headline.
    case FailureKind::InjectFailed: return failure.text;
    case FailureKind::DeliveryUnanswered:
      return "The application didn't answer when ZidiVar sent it your text, so that text may not have arrived — check "
             "the document; it's saved in History.";
    case FailureKind::ClipboardBusy:
      return "Another app has stopped responding and is holding the clipboard, so ZidiVar couldn't paste that text — "
             "it's saved in History.";
  }
  return std::nullopt;
}

namespace {

// The third value of each card is the fault flag. It is true for InjectFailed alone; the other
// cards describe text that was held back, cut short or left unanswered.
std::optional<NoticeCard> card_words(const verdict::DictationFailure& failure) {
  switch (failure.kind) {
    case FailureKind::TooLateToInject: return NoticeCard{"Not typed — the dictation had ended", std::nullopt, false};
    case FailureKind::TargetMoved:
      if (failure.partly)
        return NoticeCard{fmt::format("Partly typed — {} of {} characters arrived", failure.partly->typed,
                                      failure.partly->total),
                          "The window was no longer in front.", false};
      return NoticeCard{"Not typed — you'd switched applications", std::nullopt, false};
    case FailureKind::PillInTheWay:
      return NoticeCard{"Not typed — ZidiVar's dictation bar had the keyboard",
                        "Starting and stopping with the keyboard shortcut avoids this.", false};
    case FailureKind::OurWindowInTheWay:
      return NoticeCard{"Not typed — a ZidiVar window was in front", std::nullopt, false};
    case FailureKind::ShellInTheWay:
      return NoticeCard{"Not typed — the taskbar was in front",
                        "Click where you want the words before you start, or start with the keyboard shortcut.", false};
    case FailureKind::NoTextField:
      return NoticeCard{"Not typed — there was no text box to type into", "Click in a text box before you start.",
                        false};
    case FailureKind::InjectFailed: return NoticeCard{"Typing failed", failure.text, true};
    case FailureKind::DeliveryUnanswered:
      return NoticeCard{"Maybe not typed — the application didn't answer",
                        "Check the document before pasting it again.", false};
    case FailureKind::ClipboardBusy:
      // A repeated failure yields no card, though delivery_notice_text still gives its sentence.
      if (failure.repeat) return std::nullopt;
      return NoticeCard{"Not pasted — another app is holding the clipboard",
                        "Pasting works again once that app responds.", false};
    // Takes in the kinds without a card. A newly added kind also lands here without a compiler
    // warning to point it out, so its card has to be added by hand.
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<NoticeCard> notice_headline(const verdict::DictationFailure& failure) {
  auto card = card_words(failure);
  // Copy then gives only what did not arrive, so pasting it does not repeat the start.
  if (card && failure.partly) card->not_typed = failure.partly->rest;
  return card;
}

void set_pending_notice(platform::App& app, const std::string& sentence, const NoticeCard& card,
                        const std::string& row) {
  // The notice is built whole and is const from then on, so a reader sees either the old one or
  // the new one, not a mixture.
  auto notice = std::make_shared<const DeliveryNotice>(DeliveryNotice{.message = sentence,
                                                                      .headline = card.headline,
                                                                      .detail = card.detail,
                                                                      .fault = card.fault,
                                                                      .row = row,
                                                                      .not_typed = card.not_typed});
  // There is one slot, so a new notice takes the place of an earlier one that was still pending.
  app.state().state<PendingNotice>().set(std::move(notice));
}

// The tray is refreshed first and does not depend on the event going out. A failed event is only
// logged, because the stored notice is untouched and can still be read.
void announce_notice(platform::App& app) {
  tray::refresh_tray_menu(app.state());
  if (auto told = app.emit(events::notice, nullptr); !told)
    log::warn("zidivar_lib::notice", "notice: could not tell the window ({}); it is still pending", told.error());
}

}  // namespace zidivar_lib::notice
