/*
 * Types a text into the application in front, one character at a time, through the session that
 * the keystroke facility starts. The characters are counted before anything is sent, so an early
 * stop can report how many of how many arrived and hand back the unsent rest. The target is
 * checked again before each character, and a character the keyboard refuses can send the remainder
 * to the caller's paste function. The sentence helpers turn the facility's reason and the two
 * counts into what the user reads.
 */
#include "inject/typing.h"

#include <array>
#include <thread>

#include <fmt/format.h>

#include "inject/clipboard.h"
#include "lib/log.h"
#include "transforms/unicode.h"

namespace zidivar_lib::inject {

// The kind's numeric value is the index, so the words must stay in the order of the enumerators:
// TargetMoved is 4 and reads words[4]. The index is not range-checked, so a new kind needs its
// word at the same position.
std::string_view inject_outcome_word(InjectOutcome::Kind kind) {
  static constexpr std::array<std::string_view, 10> words = {
      "Yes",          "YesUnverified",     "SupersededBySession", "YesLate",       "TargetMoved",
      "PillHasFocus", "OurWindowHasFocus", "ClipboardBusy",       "ShellHasFocus", "NoTextField"};
  return words[static_cast<std::size_t>(kind)];
}

namespace {

// The text from its `typed`-th character on, and the counts, once some of it arrived.
std::optional<verdict::PartlyTyped> partly(const std::string& text, std::size_t at_byte, std::size_t typed,
                                           std::size_t total) {
  if (typed == 0) return std::nullopt;
  // `at_byte` counts bytes and `typed` counts characters, and the two drift apart after the first
  // non-ASCII character: once "é" has been typed they are 2 and 1.
  return verdict::PartlyTyped{.typed = typed, .total = total, .rest = text.substr(at_byte)};
}

// What the user reads when typing failed: how much arrived, in plain words,
// with the facility's reason.
std::string typing_failed_sentence(std::string_view reason, std::size_t typed, std::size_t total) {
  // The refusal is recognised by its exact text, so a reason with anything added to it gets the
  // general sentence below.
  if (reason == platform::keyboard_refused_text) return keyboard_refused_sentence("typed", typed, total);
  if (typed == 0)
    return fmt::format("ZidiVar could not type your words ({}), so nothing was typed — they're saved in History.", reason);
  return fmt::format("ZidiVar could not type the rest of your words ({}), so only {} of {} characters arrived — the "
                     "rest is saved in History.",
                     reason, typed, total);
}

}  // namespace

std::string keyboard_refused_sentence(std::string_view verb, std::size_t typed, std::size_t total) {
  // `verb` is used only when nothing arrived and the counts only when something did, which is why
  // the start-up refusal can leave the counts at their defaults.
  if (typed == 0)
    return fmt::format("The desktop refused ZidiVar access to the keyboard, so nothing was {} — your words are saved "
                       "in History and on the recovery card. ZidiVar asks again at your next dictation.",
                       verb);
  return fmt::format("The desktop took the keyboard away from ZidiVar, so only {} of {} characters arrived — the rest "
                     "is saved in History and on the recovery card. ZidiVar asks again at your next dictation.",
                     typed, total);
}

DeliveryStep type_text(const std::string& text, const TargetCheck& target_check, const PasteRest& paste_rest) {
  std::size_t total = 0;
  // Steps by decoded size, as the sending loop does, so `typed` equals `total` once the whole text
  // has gone out.
  for (std::size_t i = 0; i < text.size(); ++total) i += transforms::unicode::decode(text, i).size;
  auto keys = delivery_facilities().keystrokes->start();
  if (!keys) {
    log::warn(inject_target, "inject: the keystroke facility could not start: {}", keys.error());
    // Tested before the reason gets its prefix, because the prefixed text would no longer match
    // inside typing_failed_sentence.
    if (keys.error() == platform::keyboard_refused_text) return DeliveryStep::failed(keyboard_refused_sentence("typed"));
    return DeliveryStep::failed(typing_failed_sentence("no keystrokes can be sent: " + keys.error(), 0, total));
  }
  (*keys)->will_enter(text);
  const auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  std::size_t typed = 0;
  for (std::size_t i = 0; i < text.size(); ++typed) {
    // `i` moves past the character before it is sent. `at` keeps its first byte, so a character
    // that did not go out is still part of the rest.
    const std::size_t at = i;
    const auto c = transforms::unicode::decode(text, i);
    const std::string_view character = std::string_view(text).substr(i, c.size);
    i += c.size;
    // No wait before the first character: n characters wait n - 1 times.
    if (typed > 0) std::this_thread::sleep_for(typing_settle);
    // Checked after the wait, so a change of target during the pause stops the text before the
    // next key press.
    if (target_check && !target_check()) {
      log::info(inject_target, "inject: stopped after {} of {} character(s) in {} ms — the target changed mid-stream",
                typed, total, elapsed_ms());
      return DeliveryStep::target_moved(partly(text, at, typed, total));
    }
    if (auto entered = (*keys)->enter_text(character); !entered) {
      log::warn(inject_target, "inject: the keystroke facility's text entry failed after {} of {} character(s): {}",
                typed, total, entered.error());
      if (paste_rest && (*keys)->only_character_refused()) {
        keys->reset();  // the paste starts a keystroke session of its own
        const DeliveryStep pasted = paste_rest(text.substr(at));
        log::info(inject_target, "inject: typed {} of {} character(s), the rest pasted: {}", typed, total,
                  pasted.kind == DeliveryStep::Kind::done ? "done" : "not done");
        // A moved target is reported with the counts kept here, since the paste was given only the
        // rest. Any other paste failure falls through to the keyboard's own error below.
        if (pasted.kind == DeliveryStep::Kind::done) return pasted;
        if (pasted.kind == DeliveryStep::Kind::target_moved) return DeliveryStep::target_moved(partly(text, at, typed, total));
      }
      return DeliveryStep::failed(typing_failed_sentence(entered.error(), typed, total), partly(text, at, typed, total));
    }
  }
  // Averages over the gaps between characters: 11 characters in 150 ms give 15 ms. With fewer than
  // two characters there is no gap to divide by.
  const std::string achieved = typed > 1 ? fmt::format(", {} ms achieved", elapsed_ms() / static_cast<long>(typed - 1)) : "";
  log::info(inject_target, "inject: typed {} character(s) in {} ms, one SendInput each, settle={} ms asked{}", typed,
            elapsed_ms(), typing_settle.count(), achieved);
  return DeliveryStep::done();
}

void log_typed_without_identity(std::optional<std::chrono::milliseconds> since_recording) {
  const std::string when = since_recording
                               ? fmt::format("{:.1f}s after the recording ended", since_recording->count() / 1000.0)
                               : std::string("still recording");
  log::debug("zidivar_lib::worker", "inject: no foreground identity on this platform — typed ({})", when);
}

}  // namespace zidivar_lib::inject
