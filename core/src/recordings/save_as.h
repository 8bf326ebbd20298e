#pragma once
// Saving the statistics card as a PNG image where the user chooses. It waits
// for the system save dialog, so it runs on the blocking pool.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/save_dialog.h"

namespace zidivar_lib::recordings {

// The chosen path, nothing when the user cancelled, or the sentence to show.
std::expected<std::optional<std::string>, std::string> save_stats_card(platform::SaveDialog& dialog,
                                                                       std::string png_base64);

}  // namespace zidivar_lib::recordings
