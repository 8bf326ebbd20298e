/*
 * Brings the notes window to the front and, when a request comes with the call, leaves it in
 * PendingNote and signals the page. The request is queued before the window is touched and the
 * signal goes out last, once nothing has shown the window to be off screen. Only a missing window,
 * a failed show or a window still minimized is an error; other trouble is logged and the call goes
 * on.
 */
#include "commands/notes_window.h"

#include <utility>

#include "lib/log.h"
#include "platform/app_access.h"
#include "redact/redact.h"

namespace zidivar_lib::commands {
namespace {

constexpr std::string_view target = "zidivar_lib::commands";
constexpr std::string_view notes_label = "notes";

}  // namespace

std::expected<void, std::string> open_notes_window(platform::App& app, std::optional<rorover::NoteRequest> request) {
  platform::Window* notes = app.window(notes_label);
  if (notes == nullptr) {
    log::warn(target, "open_notes_window: no window labelled '{}'", notes_label);
    // Returns before anything is queued, so a request is dropped when there is no window.
    return std::unexpected(std::string(notes_window_unavailable));
  }
  const bool poke = request.has_value();
  // Queued first, so that a page which loads while the window is being shown can already find it.
  if (request) rorover::queue_note_request(app.state().state<rorover::PendingNote>(), std::move(*request));
  // The shell's error texts may carry anything: only their tags reach the log.
  if (auto done = notes->unminimize(); !done) {
    log::warn(target, "open_notes_window: unminimize failed {}", redact::tag(done.error()));
  }
  if (auto done = notes->show(); !done) {
    log::warn(target, "open_notes_window: show failed {}", redact::tag(done.error()));
    return std::unexpected(std::string(notes_window_not_opened));
  }
  if (auto done = notes->set_focus(); !done) {
    log::warn(target, "open_notes_window: set_focus failed {}", redact::tag(done.error()));
  }
  // Not being able to ask is no failure, since show has succeeded; only a definite answer of still
  // minimized is.
  if (auto minimized = notes->is_minimized(); !minimized) {
    log::warn(target, "open_notes_window: could not confirm the window is on screen {}",
              redact::tag(minimized.error()));
  } else if (*minimized) {
    log::warn(target, "open_notes_window: the note window is still minimized after show");
    return std::unexpected(std::string(notes_window_not_opened));
  }
  if (poke) {
    // The event carries no request, so losing it loses no note, and the call still succeeds.
    if (auto sent = app.emit(open_note_event, nullptr); !sent) {
      log::warn(target, "open_notes_window: could not poke the window ({}); the note is still queued", sent.error());
    }
  }
  return {};
}

std::expected<void, std::string> open_notes_window_command(std::optional<rorover::NoteRequest> open) {
  platform::App* app = command_app();
  if (app == nullptr) {
    log::warn(target, "open_notes_window: no window labelled '{}'", notes_label);
    return std::unexpected(std::string(notes_window_unavailable));
  }
  return open_notes_window(*app, std::move(open));
}

std::optional<rorover::NoteRequest> take_pending_note_command(rorover::PendingNote& pending) {
  return rorover::take_pending_note(pending);
}

}  // namespace zidivar_lib::commands
