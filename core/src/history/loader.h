#pragma once
// Reading "history.json" back at start-up: strict about a row's core fields,
// tolerant about its optional records, and never a risk to the file itself.
#include <filesystem>
#include <string_view>
#include <vector>

#include "history/state.h"
#include "lib/state_registry.h"

namespace zidivar_lib::history {

// Far above any history the program writes, unlimited history included; a
// larger file is left alone as unreadable.
inline constexpr std::size_t history_file_cap = 512u * 1024 * 1024;

struct HistoryLoadOutcome {
  enum class Kind { loaded, no_file, unreadable };
  Kind kind = Kind::no_file;
  std::vector<HistoryEntry> rows;  // loaded: oldest first
};

// Reads and parses; never writes, renames or removes anything.
HistoryLoadOutcome load_history(const std::filesystem::path& path);

// Parses the file's text; `source` names it in the log.
HistoryLoadOutcome parse_history(std::string_view text, std::string_view source);

// The set-up hook's history step with Save transcripts on.
void restore_history(StateRegistry& state);

}  // namespace zidivar_lib::history
