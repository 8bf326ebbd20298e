/*
 * Copies text and PNG images to the clipboard and keeps the clipboard and keystroke backends that
 * the process shares. A copy takes the process-wide clipboard lock, fetches the backend, opens it
 * and writes, and a failure records which of the two steps went wrong. The backends sit behind a
 * separate mutex, held only while they are fetched or replaced.
 */
#include "inject/clipboard.h"

#include <fmt/format.h>

namespace zidivar_lib::inject {
namespace {

// A timed mutex, so that hold_until can give up at its deadline. It is not recursive: a thread
// already holding it must not call copy_to_clipboard or copy_png_to_clipboard.
std::timed_mutex& clipboard_mutex() {
  static std::timed_mutex m;
  return m;
}

struct Installed {
  std::mutex mutex;
  DeliveryFacilities facilities;
};
// Never destroyed: the clipboard thread serves our text until the process ends.
Installed& installed() {
  static Installed& i = *std::make_unique<Installed>().release();
  return i;
}

}  // namespace

std::unique_lock<std::timed_mutex> ClipboardLock::hold() { return std::unique_lock(clipboard_mutex()); }

// The lock returned may not be held if the deadline passed, so the caller must check owns_lock().
std::unique_lock<std::timed_mutex> ClipboardLock::hold_until(std::chrono::steady_clock::time_point deadline) {
  return std::unique_lock(clipboard_mutex(), deadline);
}

// Fills in whichever backend is missing, under the mutex so that two first callers do not each
// make one, and returns a copy.
DeliveryFacilities delivery_facilities() {
  Installed& i = installed();
  std::lock_guard guard(i.mutex);
  // The X11 backends start their connections on first use, not here.
  if (!i.facilities.clipboard) i.facilities.clipboard = platform::make_x11_clipboard();
  if (!i.facilities.keystrokes) i.facilities.keystrokes = platform::make_xtest_keystrokes();
  return i.facilities;
}

// Replaces both backends together; one left empty gets the X11 default at the next
// delivery_facilities call.
void set_delivery_facilities(DeliveryFacilities facilities) {
  Installed& i = installed();
  std::lock_guard guard(i.mutex);
  i.facilities = std::move(facilities);
}

void put_back_typing_keys(bool for_good) { delivery_facilities().keystrokes->put_back_bindings(for_good); }

namespace {

// Opens the clipboard and runs `write` on it, clearing whatever a failed write left.
template <class Write>
std::expected<void, ClipboardFailure> write_clipboard(Write write) {
  using Step = ClipboardFailure::Step;
  auto clipboard = delivery_facilities().clipboard;
  if (auto opened = clipboard->open(); !opened) return std::unexpected(ClipboardFailure{Step::open, opened.error()});
  if (auto written = write(*clipboard); !written) {
    // Never leave a half-made or unmarked entry behind.
    (void)clipboard->clear();
    // Reports the write's own error; the result of the clear is ignored so it cannot hide the
    // cause.
    return std::unexpected(ClipboardFailure{Step::write, written.error()});
  }
  return {};
}

std::expected<void, std::string> logged(std::expected<void, ClipboardFailure> written) {
  if (!written) return std::unexpected(written.error().log_text());
  return {};
}

}  // namespace

std::string ClipboardFailure::log_text() const {
  return fmt::format("clipboard {} failed: {}", step == Step::open ? "open" : "write", reason);
}

// Does not take the clipboard lock itself, so a caller that already holds it can write without
// deadlocking.
std::expected<void, ClipboardFailure> write_clipboard_text(const std::string& text) {
  return write_clipboard([&](platform::Clipboard& clipboard) { return clipboard.write_text(text); });
}

std::string clipboard_error_message(const ClipboardFailure& failure) {
  switch (failure.step) {
    case ClipboardFailure::Step::open: return "Couldn't copy — ZidiVar could not reach the clipboard.";
    case ClipboardFailure::Step::write: return "Couldn't copy — the clipboard did not take the words.";
  }
  return "Couldn't copy those words.";
}

std::expected<void, std::string> copy_to_clipboard(const std::string& text) {
  // The lock needs a name: an unnamed temporary would be released at the end of this line, before
  // the write.
  auto held = ClipboardLock::hold();
  return logged(write_clipboard_text(text));
}

std::expected<void, std::string> copy_png_to_clipboard(const std::string& png) {
  auto held = ClipboardLock::hold();
  return logged(write_clipboard([&](platform::Clipboard& clipboard) { return clipboard.write_png(png); }));
}

}  // namespace zidivar_lib::inject
