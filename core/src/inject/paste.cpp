/*
 * Pastes text by putting it on the clipboard and sending Ctrl+V, then cleans the clipboard up on a
 * separate thread. `paste_via_clipboard` holds ClipboardLock from its first read until the chord
 * is over, then hands a RestoreJob to the restore thread, which polls until the text was fetched
 * or is no longer worth waiting for. `paste_state()` connects the calls: a paste takes the next
 * sequence number, and a restore acts only while its own number is still the latest. Failed pastes
 * go through the same cleanup once the clipboard has been opened. The exit path claims a fresh
 * number, so a restore thread still waiting stands down.
 */
#include "inject/paste.h"

#include <algorithm>
#include <array>
#include <thread>

#include <fmt/format.h>

#include "inject/clipboard.h"
#include "inject/routing.h"
#include "inject/typing.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/threads.h"
#include "verdict/verdict.h"

namespace zidivar_lib::inject {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds a single clipboard read; both reads here run with ClipboardLock held, so raising it also
// lengthens the wait of other clipboard users.
constexpr auto read_timeout = milliseconds(1000);
constexpr auto settle_before_chord = milliseconds(25);
constexpr auto chord_wait = milliseconds(20);
constexpr auto restore_poll = milliseconds(20);
constexpr auto restore_retry = milliseconds(150);
// Three attempts have two pauses between them, so a failing step sleeps 300 ms at the longest.
constexpr int restore_attempts = 3;

// Targets that say nothing about the content: selection machinery and markers.
bool is_machinery(std::string_view type) {
  static constexpr std::array<std::string_view, 10> names = {
      "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY",
      "x-kde-passwordManagerHint", "SAVE_TARGETS", "CLIPBOARD_MANAGER"};
  return std::ranges::find(names, type) != names.end() || type.starts_with("chromium/x-");
}

// The names are matched exactly. A clipboard offering only "text/html" therefore does not count as
// offering plain text, and `classify` reports it as cannot_save.
bool is_text_type(std::string_view type) {
  static constexpr std::array<std::string_view, 6> names = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING",
                                                            "TEXT",        "text/plain",               "COMPOUND_TEXT"};
  return std::ranges::find(names, type) != names.end();
}

// Content that a readable text does not carry: images and file selections.
bool is_unsavable(std::string_view type) {
  // "text/html" is not in this list, so formatted text that also has a readable plain version is
  // still classed as safe.
  return type.starts_with("image/") || type == "text/uri-list" || type == "x-special/gnome-copied-files" ||
         type == "application/x-kde-cutselection" || type == "PIXMAP" || type == "BITMAP";
}

// Decides from the offered types and the outcome of the text read. With text present,
// {"UTF8_STRING", "image/png"} gives cannot_save, and "UTF8_STRING" alone gives safe. Without
// text, {"TARGETS", "image/png"} gives cannot_save, while {"TARGETS", "TIMESTAMP"} or an empty
// list gives safe, as there is nothing to lose.
ClipboardClass classify(const platform::ClipboardContents& contents) {
  using Text = platform::ClipboardContents::Text;
  // No type list at all is different from an empty one: the contents are unknown, so they cannot
  // be called safe.
  if (!contents.types) return ClipboardClass::could_not_tell;
  const auto& types = *contents.types;
  switch (contents.text_state) {
    case Text::present:
      return std::ranges::any_of(types, is_unsavable) ? ClipboardClass::cannot_save : ClipboardClass::safe;
    case Text::failed: return ClipboardClass::could_not_tell;
    case Text::none: break;
  }
  // A text type was offered but no text came back, so the offer and the read contradict each
  // other.
  if (std::ranges::any_of(types, is_text_type)) return ClipboardClass::could_not_tell;
  const bool content = std::ranges::any_of(types, [](const std::string& t) { return !is_machinery(t); });
  return content ? ClipboardClass::cannot_save : ClipboardClass::safe;
}

// Something of the user's clipboard was lost or may have been: a problem row,
// and the dictation's outcome says so, though its words arrived.
void file_clipboard_problem(StateRegistry& state, std::uint64_t session, std::string_view sentence) {
  log::warn(inject_target, "inject: {}", sentence);
  verdict::file_problem_row(state, session, std::string(sentence));
}

// `state` is a plain pointer, so the registry must outlive the restore thread. The guard sits
// behind a shared pointer so that the job stays copyable: the thread's lambda takes a copy, and if
// the thread cannot start, the caller's job still reaches the same guard.
struct RestoreJob {
  StateRegistry* state;
  std::uint64_t session;
  std::uint64_t paste_number;
  std::shared_ptr<PasteTrack> track;
  std::shared_ptr<std::optional<audio::DeliveryGuard>> guard;
};

// How long a paste's text is still worth waiting for: until a fetch after the
// chord plus the grace, or two seconds after the chord.
enum class ReadState { waiting, fetched, unasked, never_chorded };
// `fetched_at` is the caller's memory between polls and is set by the first poll that sees a
// higher fetch count. With 4 fetches before the chord and a count of 5 first seen 40 ms after it,
// the answer becomes fetched from 190 ms on. The two-second limit still applies during the grace:
// a fetch first seen at 1900 ms ends as unasked at 2000 ms.
ReadState read_state(PasteTrack& track, std::optional<Clock::time_point>& fetched_at) {
  std::optional<Clock::time_point> chord;
  std::uint64_t before = 0;
  {
    std::lock_guard guard(track.mutex);
    chord = track.chord;
    before = track.served_before_chord;
  }
  // No chord was recorded, so V was not pressed successfully and nobody is expected to fetch the
  // text; the caller can go on at once.
  if (!chord) return ReadState::never_chorded;
  const auto now = Clock::now();
  if (delivery_facilities().clipboard->served_count() > before) {
    if (!fetched_at) fetched_at = now;
    if (now - *fetched_at >= restore_grace) return ReadState::fetched;
  }
  if (now - *chord >= restore_unasked) return ReadState::unasked;
  return ReadState::waiting;
}

void run_restore_job(RestoreJob job) {
  PasteState& paste = paste_state();
  const auto started = Clock::now();
  std::optional<Clock::time_point> fetched_at;
  for (;;) {
    // A newer paste or the exit path has taken over. `restore_clipboard` repeats this test under
    // its lock and returns early, which also drops this paste's guard.
    if (paste.sequence.load() != job.paste_number) break;
    if (read_state(*job.track, fetched_at) != ReadState::waiting) break;
    // The wait begins after the chord, so the two-second limit normally ends the loop first; this
    // bound of 2.5 seconds catches a loop that runs slow.
    if (Clock::now() - started >= restore_backstop) {
      log::warn(inject_target, "inject: the clipboard restore waited past its own deadline — restoring now");
      break;
    }
    std::this_thread::sleep_for(restore_poll);
  }
  std::optional<audio::DeliveryGuard> guard = std::move(*job.guard);
  restore_clipboard(*job.state, job.session, job.paste_number, std::move(guard), {}, std::nullopt);
}

void after_paste(std::unique_lock<std::timed_mutex> held, RestoreJob job) {
  // The lock must be free before either path below: `restore_clipboard` takes it again itself, and
  // a timed_mutex cannot be locked twice by the same thread.
  held.unlock();
  auto started = spawn_thread("zidivar-clip-restore", [job] { run_restore_job(job); });
  if (!started) {
    log::warn(inject_target, "inject: could not spawn the clipboard-restore thread ({}) — restoring inline",
              io_error_text(started.error()));
    std::optional<audio::DeliveryGuard> guard = std::move(*job.guard);
    restore_clipboard(*job.state, job.session, job.paste_number, std::move(guard), {}, std::nullopt);
  }
}

// Tries `attempt` up to three times, 150 ms apart while the deadline allows.
template <class F>
bool with_retries(std::optional<Clock::time_point> deadline, F attempt) {
  for (int i = 0; i < restore_attempts; ++i) {
    if (i > 0) {
      // Gives up without sleeping when the pause would reach the deadline, for example with 100 ms
      // left. The first attempt runs whatever the deadline says.
      if (deadline && Clock::now() + restore_retry >= *deadline) return false;
      std::this_thread::sleep_for(restore_retry);
    }
    if (attempt()) return true;
  }
  return false;
}

// Where a paste failed, for the sentence the user reads.
enum class PasteFault { clipboard_unreachable, clipboard_refused, chord_not_pressed, control_not_released };

// The user's sentence for a failed paste: plain words about what happened and
// where the words are. The facility's own words go to the log, never to the card.
DeliveryStep paste_failed(PasteFault fault, std::string_view detail) {
  log::warn(inject_target, "inject: the paste failed: {}", detail);
  switch (fault) {
    case PasteFault::clipboard_unreachable:
      return DeliveryStep::failed(
          "ZidiVar could not reach the clipboard, so nothing was pasted — your words are saved in History.");
    case PasteFault::clipboard_refused:
      return DeliveryStep::failed(
          "ZidiVar could not put your words on the clipboard, so nothing was pasted — they're saved in History.");
    case PasteFault::chord_not_pressed:
      return DeliveryStep::failed(
          "ZidiVar could not press Ctrl+V to paste, so nothing was pasted — your words are saved in History.");
    // The only fault where V was already pressed, so its sentence below must not claim that
    // nothing was pasted.
    case PasteFault::control_not_released: break;
  }
  return DeliveryStep::failed(
      "ZidiVar pressed Ctrl+V but could not let go of Ctrl afterwards, so your words may have been pasted — check "
      "before pasting them again; they're saved in History.");
}

DeliveryStep clipboard_failed(const ClipboardFailure& failure) {
  return paste_failed(failure.step == ClipboardFailure::Step::open ? PasteFault::clipboard_unreachable
                                                                   : PasteFault::clipboard_refused,
                      failure.log_text());
}

// Presses Ctrl, clicks V and releases Ctrl with short pauses between. The track is filled in only
// after the click succeeded, so a chord that failed earlier leaves it empty and the restore does
// not wait for a fetch.
DeliveryStep press_paste_chord(platform::KeystrokeSession& keys, PasteTrack& track) {
  if (auto down = keys.paste_modifier_down(); !down) {
    // A refused keyboard has its own sentence for the user and is not reported as an ordinary
    // chord failure.
    if (down.error() == platform::keyboard_refused_text) return DeliveryStep::failed(keyboard_refused_sentence("pasted"));
    return paste_failed(PasteFault::chord_not_pressed, "modifier down failed: " + down.error());
  }
  std::this_thread::sleep_for(chord_wait);
  // Time and fetch count are taken before the click. An application that fetches at once would
  // otherwise already be in the baseline, and the restore would wait the full two seconds as if
  // nobody had asked.
  const auto noted = Clock::now();
  const std::uint64_t served = delivery_facilities().clipboard->served_count();
  // Ctrl is already down here, so a failed click still tries to release it before reporting; the
  // click's error is the one that gets reported.
  if (auto click = keys.click_paste_key(); !click) {
    std::this_thread::sleep_for(chord_wait);
    (void)keys.paste_modifier_up();
    return paste_failed(PasteFault::chord_not_pressed, "V click failed: " + click.error());
  }
  {
    std::lock_guard guard(track.mutex);
    track.chord = noted;
    track.served_before_chord = served;
  }
  std::this_thread::sleep_for(chord_wait);
  if (auto up = keys.paste_modifier_up(); !up)
    return paste_failed(PasteFault::control_not_released, "modifier release failed: " + up.error());
  return DeliveryStep::done();
}

}  // namespace

// The state is built on the first call, and C++ makes that safe when several threads call at once.
PasteState& paste_state() {
  static PasteState state;
  return state;
}

std::string_view restore_outcome_word(RestoreOutcome outcome) {
  switch (outcome) {
    case RestoreOutcome::Restored: return "Restored";
    case RestoreOutcome::ClearedNothingToRestore: return "ClearedNothingToRestore";
    case RestoreOutcome::ClearedAfterFailedRestore: return "ClearedAfterFailedRestore";
    case RestoreOutcome::Stranded: return "Stranded";
    case RestoreOutcome::Superseded: return "Superseded";
  }
  return "Restored";
}

// A failed open returns before any paste state changes, so it needs no cleanup. After that point
// each outcome passes through `after_paste`, which gives up the lock and starts the restore.
DeliveryStep paste_via_clipboard(StateRegistry& state, std::uint64_t session, const std::string& text,
                                 const TargetCheck& target_check) {
  PasteState& paste = paste_state();
  auto held = ClipboardLock::hold();
  auto clipboard = delivery_facilities().clipboard;
  if (auto opened = clipboard->open(); !opened)
    return clipboard_failed({ClipboardFailure::Step::open, opened.error()});

  // Compared again after the read: if the clipboard changed in between, the types and the text may
  // belong to different contents, so a verdict of safe is withdrawn.
  const std::uint64_t changes_before = clipboard->change_count();
  platform::ClipboardContents contents = clipboard->read(read_timeout);
  ClipboardClass kind = classify(contents);
  if (kind == ClipboardClass::safe && clipboard->change_count() != changes_before) kind = ClipboardClass::could_not_tell;
  const std::optional<std::string> read_text =
      contents.text_state == platform::ClipboardContents::Text::present ? std::optional(contents.text) : std::nullopt;

  std::uint64_t number = 0;
  bool saved_now = false;
  {
    // Taking the number and saving the text happen under one mutex, the same one a restore holds
    // while it checks its number. Say paste 1 saves "A" and paste 2 starts before the restore:
    // `saved` keeps "A", restore 1 sees number 2 and leaves, and restore 2 puts "A" back.
    std::lock_guard saved(paste.saved_mutex);
    number = paste.sequence.fetch_add(1) + 1;
    std::lock_guard last(paste.last_written_mutex);
    std::lock_guard previous(paste.previously_written_mutex);
    // Our own earlier text must not be saved as the user's. The test for `read_text` comes first
    // because two empty optionals compare equal, and a clipboard without text would then pass as
    // ours.
    const bool ours = read_text && (read_text == paste.last_written || read_text == paste.previously_written);
    if (!paste.saved && !ours) {
      // This may store an empty optional when there was no readable text; `saved_now` is still
      // set, and the notices below depend on it.
      paste.saved = read_text;
      saved_now = true;
    }
  }
  // The `exchange` comes last in the condition, so the flag is set only when this notice is really
  // due. Until the flag is cleared, further pastes stay quiet about the same loss.
  if (saved_now && kind == ClipboardClass::cannot_save && !paste.cannot_save_noticed.exchange(true)) {
    file_clipboard_problem(state, session, cannot_save_sentence);
  } else if (saved_now && kind == ClipboardClass::could_not_tell && !paste.could_not_tell_noticed.exchange(true)) {
    file_clipboard_problem(state, session, could_not_tell_sentence);
  }

  auto track = std::make_shared<PasteTrack>();
  RestoreJob job{&state, session, number, track,
                 std::make_shared<std::optional<audio::DeliveryGuard>>(verdict::hold_delivery_activity(state, session))};
  {
    // Session and track change together under one mutex, so `wait_for_paste_read` cannot pair one
    // paste's session with another's track.
    std::lock_guard last(paste.last_paste_mutex);
    paste.last_paste = session;
    paste.last_track = track;
  }

  // The steps run in a lambda so that an early return only sets `result`, and the cleanup after it
  // still happens.
  DeliveryStep result = [&] {
    if (auto written = write_clipboard_text(text); !written) return clipboard_failed(written.error());
    {
      std::lock_guard last(paste.last_written_mutex);
      // Noted only once the write succeeded, because the restore compares the clipboard with this
      // text to tell whether it is still ours.
      paste.last_written = text;
    }
    std::this_thread::sleep_for(settle_before_chord);
    auto keys = delivery_facilities().keystrokes->start();
    if (!keys) {
      log::warn(inject_target, "inject: the keystroke facility could not start: {}", keys.error());
      if (keys.error() == platform::keyboard_refused_text) return DeliveryStep::failed(keyboard_refused_sentence("pasted"));
      return DeliveryStep::failed(fmt::format(
          "ZidiVar could not paste your words (no keystrokes can be sent: {}), so nothing was pasted — they're saved "
          "in History.",
          keys.error()));
    }
    // Checked as late as possible, after the clipboard write and the start of the keystrokes,
    // since the user may switch windows meanwhile. An empty function means no check.
    if (target_check && !target_check()) {
      log::warn(inject_target, "inject: target changed after the clipboard write — not pasting");
      return DeliveryStep::target_moved();
    }
    return press_paste_chord(**keys, *track);  // the session ends here, releasing any key it holds
  }();
  after_paste(std::move(held), std::move(job));
  return result;
}

void restore_clipboard(StateRegistry& state, std::uint64_t session, std::uint64_t paste_number,
                       std::optional<audio::DeliveryGuard> guard, std::unique_lock<std::timed_mutex> held,
                       std::optional<Clock::time_point> deadline) {
  PasteState& paste = paste_state();
  // The restore thread passes an empty lock and waits here without limit; the exit path passes one
  // it already owns.
  if (!held.owns_lock()) held = ClipboardLock::hold();
  auto clipboard = delivery_facilities().clipboard;

  std::optional<std::string> saved;
  {
    std::lock_guard saved_lock(paste.saved_mutex);
    if (paste.sequence.load() != paste_number) return;  // a newer paste owns the restore; the guard drops
    // Marks this number as dealt with, which is how the exit path knows that no restore is
    // pending. Taking `saved` out leaves it empty for the next run of pastes.
    paste.restored.store(paste_number);
    saved = std::exchange(paste.saved, std::nullopt);
  }

  bool superseded = false;
  {
    std::lock_guard last(paste.last_written_mutex);
    if (paste.last_written) {
      platform::ClipboardContents now = clipboard->read(read_timeout);
      // A newer copy without any text (an image, files) is the user's too, never ours.
      const bool other_content = now.text_state == platform::ClipboardContents::Text::none && now.types &&
                                 std::ranges::any_of(*now.types, [](const std::string& t) { return !is_machinery(t); });
      // Text that differs from what we wrote means somebody copied since. If we wrote "hello" and
      // the clipboard now reads "invoice", it is left untouched.
      superseded = (now.text_state == platform::ClipboardContents::Text::present && now.text != *paste.last_written) ||
                   other_content;
    }
    std::lock_guard previous(paste.previously_written_mutex);
    if (paste.last_written) paste.previously_written = std::exchange(paste.last_written, std::nullopt);
  }
  // The next run of pastes may warn again about contents that cannot be saved.
  paste.cannot_save_noticed.store(false);

  RestoreOutcome outcome = RestoreOutcome::Superseded;
  if (!superseded) {
    // Clearing is the fallback when there is no saved text or writing it back failed, so that the
    // dictated text does not stay behind. It gets its own round of attempts.
    const bool restored = saved && with_retries(deadline, [&] { return write_clipboard_text(*saved).has_value(); });
    if (restored) {
      outcome = RestoreOutcome::Restored;
    } else if (with_retries(deadline, [&] { return clipboard->open() && clipboard->clear(); })) {
      outcome = saved ? RestoreOutcome::ClearedAfterFailedRestore : RestoreOutcome::ClearedNothingToRestore;
    } else {
      outcome = RestoreOutcome::Stranded;
    }
  }
  {
    std::lock_guard previous(paste.previously_written_mutex);
    // After a stranded outcome our text may still be on the clipboard. Keeping it here lets the
    // next paste recognise it and not save it as the user's.
    if (outcome != RestoreOutcome::Stranded) paste.previously_written.reset();
  }
  // Released before the problem is filed, so other clipboard users need not wait for that work.
  held.unlock();

  if (outcome == RestoreOutcome::ClearedAfterFailedRestore) {
    file_clipboard_problem(state, session, cleared_after_failed_restore_sentence);
  } else if (outcome == RestoreOutcome::Stranded) {
    file_clipboard_problem(state, session, saved ? stranded_saved_sentence : stranded_sentence);
  } else {
    log::debug(inject_target, "inject: clipboard cleanup finished ({})", restore_outcome_word(outcome));
  }
  guard.reset();  // the delivery activity this paste opened ends here
}

void restore_clipboard_before_exit(StateRegistry& state) {
  PasteState& paste = paste_state();
  // Both limits start now: with at most 1250 ms spent on the lock, at least 750 ms remain for
  // restoring and for the handover to the clipboard manager.
  const auto deadline = Clock::now() + milliseconds(2000);
  auto held = ClipboardLock::hold_until(Clock::now() + milliseconds(1250));
  if (!held.owns_lock()) {
    log::warn(inject_target, "inject: exiting without restoring the clipboard — a clipboard operation was still running");
    return;
  }
  std::optional<std::uint64_t> session;
  {
    std::lock_guard last(paste.last_paste_mutex);
    session = paste.last_paste;
  }
  // The numbers differ while the latest paste's restore has not run. With sequence 5 and restored
  // 4, this path takes 6, and the thread waiting with 5 finds itself outdated.
  if (session && paste.sequence.load() != paste.restored.load()) {
    std::uint64_t number = 0;
    {
      std::lock_guard saved(paste.saved_mutex);
      number = paste.sequence.fetch_add(1) + 1;
    }
    log::info(inject_target, "inject: restoring the clipboard before exit");
    restore_clipboard(state, *session, number, std::nullopt, std::move(held), deadline);
  } else {
    held.unlock();
  }
  // X11 keeps clipboard data in its owner: whatever we still serve would go with us.
  if (delivery_facilities().clipboard->hand_to_manager(deadline)) {
    log::info(inject_target, "inject: the clipboard manager took the clipboard before exit");
  }
}

// Waits only if this dictation's text was pasted and it made the latest paste; otherwise it
// returns almost at once. It keeps its own `fetched_at`, so its grace period is independent of the
// restore thread's.
milliseconds wait_for_paste_read(std::optional<InjectMode> method, std::uint64_t session) {
  const auto started = Clock::now();
  std::shared_ptr<PasteTrack> track;
  {
    std::lock_guard last(paste_state().last_paste_mutex);
    if (paste_state().last_paste == session) track = paste_state().last_track;
  }
  if (method == InjectMode::paste && track) {
    // Replacing our text before the target fetched it would paste the next chunk twice.
    std::optional<Clock::time_point> fetched_at;
    while (read_state(*track, fetched_at) == ReadState::waiting && Clock::now() - started < restore_backstop) {
      std::this_thread::sleep_for(restore_poll);
    }
  }
  return std::chrono::duration_cast<milliseconds>(Clock::now() - started);
}

}  // namespace zidivar_lib::inject
