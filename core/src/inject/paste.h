#pragma once
// Paste delivery: the dictated text goes on the clipboard, the paste chord is
// pressed in the application in front, and the user's previous clipboard text
// comes back once the application has fetched ours (or two seconds after the
// chord when nothing asks). A quick run of pastes saves the user's text once
// and puts it back once, after the last one; a copy the user makes meanwhile
// is left alone; the clipboard is put back before the program exits.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "audio/neighbours.h"
#include "lib/app_state.h"
#include "lib/state_registry.h"
#include "verdict/verdict.h"

namespace zidivar_lib::inject {

// What one paste or typing run answered.
struct DeliveryStep {
  enum class Kind { done, target_moved, error };
  Kind kind = Kind::done;
  std::string error;
  std::optional<verdict::PartlyTyped> partly;  // typing stopped after some of the text arrived

  static DeliveryStep done() { return {}; }
  static DeliveryStep target_moved(std::optional<verdict::PartlyTyped> partly = std::nullopt) {
    return {Kind::target_moved, {}, std::move(partly)};
  }
  static DeliveryStep failed(std::string text, std::optional<verdict::PartlyTyped> partly = std::nullopt) {
    return {Kind::error, std::move(text), std::move(partly)};
  }
  bool operator==(const DeliveryStep&) const = default;
};

// Answers whether the target is still the one to deliver to.
using TargetCheck = std::function<bool()>;

enum class RestoreOutcome { Restored, ClearedNothingToRestore, ClearedAfterFailedRestore, Stranded, Superseded };
std::string_view restore_outcome_word(RestoreOutcome outcome);

// When a paste's text was fetched: the chord's moment, and how many fetches
// of our text the clipboard had counted just before it.
struct PasteTrack {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> chord;
  std::uint64_t served_before_chord = 0;
};

// The process-wide paste state, beside ClipboardLock. Lock order: ClipboardLock,
// then `saved`, then `last_written`, then `previously_written`.
struct PasteState {
  std::mutex saved_mutex;
  std::optional<std::string> saved;  // SavedClipboard
  std::mutex last_written_mutex;
  std::optional<std::string> last_written;  // LastWrittenText
  std::mutex previously_written_mutex;
  std::optional<std::string> previously_written;  // PreviouslyWrittenText
  std::mutex last_paste_mutex;
  std::optional<std::uint64_t> last_paste;  // the session of the latest paste
  std::shared_ptr<PasteTrack> last_track;   // and its track
  std::atomic<std::uint64_t> sequence{0};   // PasteSequence
  std::atomic<std::uint64_t> restored{0};   // RestoredSequence
  std::atomic<bool> cannot_save_noticed{false};
  std::atomic<bool> could_not_tell_noticed{false};
};
PasteState& paste_state();

// How long the restore waits: a short grace after the target fetched our
// text, two seconds after the chord when nothing asks, and its own backstop.
inline constexpr auto restore_grace = std::chrono::milliseconds(150);
inline constexpr auto restore_unasked = std::chrono::milliseconds(2000);
inline constexpr auto restore_backstop = std::chrono::milliseconds(2500);

// The user's clipboard sentences, filed as History notices.
inline constexpr std::string_view cannot_save_sentence =
    "Clipboard held something ZidiVar cannot save and put back — an image, files, or content in a format it could "
    "not read as text. Pasting this dictation replaced it.";
inline constexpr std::string_view could_not_tell_sentence =
    "ZidiVar could not tell whether your clipboard held something it cannot save and put back, such as an image or "
    "files. If it did, pasting this dictation overwrote that content. To leave the clipboard alone, choose Simulate "
    "keystrokes under Settings → Output → Injection method.";
inline constexpr std::string_view cleared_after_failed_restore_sentence =
    "Could not put your previous clipboard back after dictating, so the clipboard was cleared. Your dictated text is "
    "not on it.";
inline constexpr std::string_view stranded_saved_sentence =
    "Could not restore or clear the clipboard after dictating. Your dictated text may still be on it — copy anything "
    "else to replace it.";
inline constexpr std::string_view stranded_sentence =
    "Could not clear the clipboard after dictating. Your dictated text may still be on it — copy anything else to "
    "replace it.";

// What the clipboard holds, for whether it can be saved and put back.
enum class ClipboardClass { safe, cannot_save, could_not_tell };

DeliveryStep paste_via_clipboard(StateRegistry& state, std::uint64_t session, const std::string& text,
                                 const TargetCheck& target_check);

// Puts the saved text back unless a newer paste owns the restore. `held` is
// the caller's ClipboardLock when it hands it over; released before returning.
void restore_clipboard(StateRegistry& state, std::uint64_t session, std::uint64_t paste_number,
                       std::optional<audio::DeliveryGuard> guard, std::unique_lock<std::timed_mutex> held,
                       std::optional<std::chrono::steady_clock::time_point> deadline);

// On exit: the latest paste's pending restore under a 2 s deadline, then our
// clipboard text handed to the clipboard manager.
void restore_clipboard_before_exit(StateRegistry& state);

// Before a further chunk of the same dictation: waits until the latest paste's
// text was fetched (or its restore would no longer wait for it); answers the time spent.
std::chrono::milliseconds wait_for_paste_read(std::optional<InjectMode> method, std::uint64_t session);

}  // namespace zidivar_lib::inject
