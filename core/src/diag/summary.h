#pragma once
// What the user can take away from the diagnostic log: the recent end of it
// as about 4000 bytes of text for pasting into a support form, and a copy of
// the whole file at a place they choose. Both may run while the writer appends.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "diag/facts.h"
#include "lib/state_registry.h"
#include "platform/save_dialog.h"

namespace zidivar_lib::diag {

// The data folder, or the resolver's error text; null: from the environment.
using DataDirResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

inline constexpr std::size_t summary_budget = 4000;

inline constexpr std::string_view could_not_save_sentence =
    "The diagnostic file could not be saved there. Try again, or pick a different folder.";
inline constexpr std::string_view no_diagnostic_file_sentence =
    "There is no diagnostic file yet: ZidiVar has had nothing to record on this machine. Describe what happened and "
    "we will take it from there.";

// The reply of get_diagnostic_summary. Never fails: a missing or unreadable
// log is said inside the text. Blocking: it reads the file.
std::string get_diagnostic_summary(const StateRegistry& state, const DataDirResolver& data_dir = {},
                                   const FactsSources& facts = {});

// What the summary says when its work ended without a result.
std::string diagnostic_summary_failed(std::string_view why);

// The reply of save_diagnostic_file: the chosen path once the copy is made,
// nothing when the user cancelled, else the sentence to show. Blocking: it
// waits for the dialog and copies the file.
std::expected<std::optional<std::string>, std::string> save_diagnostic_file(platform::SaveDialog& dialog,
                                                                            const DataDirResolver& data_dir = {});

}  // namespace zidivar_lib::diag
