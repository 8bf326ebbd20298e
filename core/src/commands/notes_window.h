#pragma once
// Bringing the notes window forward, optionally with a request for it: the
// request waits in PendingNote, the window comes forward, a payload-free
// poke tells its page to collect it. Every surface that opens the notes
// window goes through open_notes_window.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatch.h"
#include "platform/shell.h"
#include "rorover/note_request.h"

namespace zidivar_lib::commands {

inline constexpr std::string_view open_note_event = "zidivar://open-note";
inline constexpr std::string_view notes_window_unavailable = "The note window isn't available.";
inline constexpr std::string_view notes_window_not_opened = "The note window couldn't be opened.";

// Main loop. Fails with a sentence the caller may show as it is; a request
// whose window could not be shown stays queued for the page's next load.
std::expected<void, std::string> open_notes_window(platform::App& app, std::optional<rorover::NoteRequest> request);

// The command: the same, from a page.
std::expected<void, std::string> open_notes_window_command(std::optional<rorover::NoteRequest> open);

std::optional<rorover::NoteRequest> take_pending_note_command(rorover::PendingNote& pending);

}  // namespace zidivar_lib::commands
