#pragma once
// The program's one clipboard writer and the lock around every clipboard
// reading and writing. Everything that puts text on the clipboard (paste
// delivery, the copy buttons, the tray's recent transcriptions, the recovery
// card) goes through `write_clipboard_text` while it holds `ClipboardLock`:
//   auto held = inject::ClipboardLock::hold();
//   auto written = inject::write_clipboard_text(text);
// The lock lives for the whole process, outside the state registry, so any
// thread reaches it without a registry at hand.
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clipboard.h"
#include "platform/keystrokes.h"

namespace zidivar_lib::inject {

class ClipboardLock {
 public:
  // Waits as long as needed.
  static std::unique_lock<std::timed_mutex> hold();
  // Waits at most until `deadline`; the lock is not owned when it timed out.
  static std::unique_lock<std::timed_mutex> hold_until(std::chrono::steady_clock::time_point deadline);
};

// The clipboard and keystroke facilities delivery uses: the X11 ones unless a
// test installed its own.
struct DeliveryFacilities {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Keystrokes> keystrokes;
};
DeliveryFacilities delivery_facilities();
// Replaces them; an empty member goes back to the X11 backend.
void set_delivery_facilities(DeliveryFacilities facilities);

// Puts back the spare keys typing bound to characters and left bound (a run
// killed mid-delivery leaves them named on the display): at start, and at
// exit `for_good`, so a delivery still typing binds no more.
void put_back_typing_keys(bool for_good);

// A clipboard write that failed: the step that failed and the facility's own
// words. Those words are for the log; the user reads `clipboard_error_message`.
struct ClipboardFailure {
  enum class Step { open, write };
  Step step = Step::open;
  std::string reason;
  // "clipboard open failed: …" or "clipboard write failed: …", for the log.
  std::string log_text() const;
};

// Takes the clipboard with `text`, marked as concealed. The caller holds ClipboardLock.
std::expected<void, ClipboardFailure> write_clipboard_text(const std::string& text);

// The sentence for the user about a copy that failed, in plain words.
std::string clipboard_error_message(const ClipboardFailure& failure);

// The command: the text on the clipboard under the lock, nothing saved or
// restored. Its refusal is the failure's log text: no page shows it.
std::expected<void, std::string> copy_to_clipboard(const std::string& text);

// A PNG picture on the clipboard under the lock, as "image/png". Like the
// text copy it saves and restores nothing, so a restore still pending counts
// it as the user's own newer copy and leaves it there.
std::expected<void, std::string> copy_png_to_clipboard(const std::string& png);

}  // namespace zidivar_lib::inject
