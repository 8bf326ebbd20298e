#pragma once
// Saving the statistics card as a PNG image where the user chooses. It waits
// for the system save dialog, so it runs on the blocking pool. Copying it
// takes the same picture from the page.
#include <expected>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/save_dialog.h"

namespace zidivar_lib::recordings {

// A card is a few megabytes at most; anything larger is refused before decoding.
inline constexpr std::size_t stats_card_cap_bytes = 32u * 1024 * 1024;

// The picture's bytes from the page's Base64 text, or the sentence to show.
std::expected<std::string, std::string> stats_card_png(std::string_view png_base64);

// The chosen path, nothing when the user cancelled, or the sentence to show.
std::expected<std::optional<std::string>, std::string> save_stats_card(platform::SaveDialog& dialog,
                                                                       std::string png_base64);

}  // namespace zidivar_lib::recordings
