#pragma once
// The clipboard as delivery needs it: take it with a text (marked so that
// clipboard managers skip it), read what it holds and under which types,
// count the changes of its owner, tell whether the text we serve has been
// fetched, put a picture on it, empty it, and hand what we hold to the
// clipboard manager before the
// process ends. On X11 the owner keeps the data, so the real backend owns the
// CLIPBOARD selection from a thread and connection of its own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zidivar_lib::platform {

// The target that asks clipboard managers not to record the entry, and its value.
inline constexpr std::string_view concealed_hint_type = "x-kde-passwordManagerHint";
inline constexpr std::string_view concealed_hint_value = "secret";

// One reading of the clipboard.
struct ClipboardContents {
  enum class Text { present, none, failed };
  // The owner's target names; none when the owner did not answer the question.
  std::optional<std::vector<std::string>> types;
  Text text_state = Text::none;
  std::string text;  // UTF-8, when present
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Whether the clipboard can be reached at all; the error says why not.
  virtual std::expected<void, std::string> open() = 0;
  // Owns the clipboard with `text`, offered as text and with the concealed hint.
  virtual std::expected<void, std::string> write_text(const std::string& text) = 0;
  // Owns the clipboard with a PNG picture, offered as "image/png" alone.
  virtual std::expected<void, std::string> write_png(const std::string& png) = 0;
  // Leaves the clipboard with no owner, unless someone took it after our last write.
  virtual std::expected<void, std::string> clear() = 0;
  // Reads the owner's types and its text, waiting at most `timeout` for it.
  virtual ClipboardContents read(std::chrono::milliseconds timeout) = 0;
  // How many times the clipboard's owner has changed since the facility started;
  // every reading of it first catches up with the server.
  virtual std::uint64_t change_count() = 0;
  // How many times another client fetched the text we serve; read without a round trip.
  virtual std::uint64_t served_count() = 0;
  // Asks the clipboard manager to keep a copy of what we serve, waiting at
  // most until `deadline`; answers whether one took it.
  virtual bool hand_to_manager(std::chrono::steady_clock::time_point deadline) = 0;
};

// The X11 backend; no display name means $DISPLAY. Its thread and connection
// start on the first use.
std::shared_ptr<Clipboard> make_x11_clipboard(std::optional<std::string> display = std::nullopt);

// The clipboard through a wlroots compositor's data control, for a Wayland
// session where the X11 CLIPBOARD does not reach Wayland programs; an error
// when the compositor offers none. No display name means $WAYLAND_DISPLAY.
std::expected<std::shared_ptr<Clipboard>, std::string> open_wayland_clipboard(
    std::optional<std::string> display = std::nullopt);

}  // namespace zidivar_lib::platform
