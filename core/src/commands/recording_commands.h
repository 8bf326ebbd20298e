#pragma once
// The two commands that hand a saved clip out of the store: its bytes to the
// page for playback, and a copy where the user chooses through the save dialog.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/invocation.h"
#include "platform/save_dialog.h"

namespace zidivar_lib::commands {

inline constexpr std::string_view export_failed_sentence =
    "That recording could not be saved there. Try again, or pick a different folder.";

// The whole clip, header included, for the page's player; at most 64 MiB.
std::expected<Bytes, std::string> read_recording(std::string clip_id);
std::expected<Bytes, std::string> read_recording_failed(std::string_view why);

// The chosen path once the clip is copied there, nothing when the user
// cancelled, or the sentence to show. The store is never touched.
std::expected<std::optional<std::string>, std::string> export_recording(platform::SaveDialog& dialog,
                                                                        std::string clip_id);
std::expected<std::optional<std::string>, std::string> export_recording_failed(std::string_view why);

// Copies `from` (a regular file, never a link) to `to` through a temporary
// file beside `to`, renamed over it at the end: a copy that fails half-way
// leaves whatever was at `to` as it was. Answers the errno of a failure.
std::expected<void, int> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zidivar_lib::commands
