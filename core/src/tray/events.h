#pragma once
// What the tray's rows and icon do, and the Quit sequence. The handlers run
// on the shell's main loop.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace zidivar_lib::tray {

inline constexpr std::string_view quit_while_recording_sentence =
    "ZidiVar was quit while this dictation was still recording, so it was never transcribed.";
// A stalled audio device never keeps the program from quitting.
inline constexpr auto quit_listen_wait = std::chrono::seconds(2);

void handle_tray_menu_event(platform::App& app, const std::string& id);
void handle_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event);

// Copies the whole text of the recent transcription with that History id.
void copy_recent_transcription(platform::App& app, std::string_view row_id);

// Ends a running dictation (its audio discarded and an error row filed),
// files the queued reports, keeps the window mode, restores the clipboard,
// saves History and exits with 0. `from` names where it was asked.
void quit_zidivar(platform::App& app, std::string_view from);

// Whether the desktop shows ZidiVar's icon anywhere, so that its menu can be reached.
bool tray_shown(platform::App& app);

// With no tray on the desktop nothing else could quit the program, so closing
// the main window quits it; true when it did.
bool close_quits_without_tray(platform::App& app, platform::Window& window, platform::WindowEvent& event);

}  // namespace zidivar_lib::tray
