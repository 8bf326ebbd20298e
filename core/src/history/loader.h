#pragma once
// Reading "history.json" back at start-up: strict about a row's core fields,
// tolerant about its optional records, and never a risk to the file itself.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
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
  std::deque<HistoryEntry> rows;   // loaded: oldest first; the ring takes it as it is
  std::size_t read = 0;            // rows the file held, before any bound
};

// Reads and parses; never writes, renames or removes anything.
// With `keep_newest`, only that many of the newest rows are kept, the oldest
// leaving as the ring's eviction would make them leave.
HistoryLoadOutcome load_history(const std::filesystem::path& path, std::optional<std::size_t> keep_newest = std::nullopt);

// Parses the file's text; `source` names it in the log.
HistoryLoadOutcome parse_history(std::string_view text, std::string_view source,
                                 std::optional<std::size_t> keep_newest = std::nullopt);

// The set-up hook's history step with Save transcripts on.
void restore_history(StateRegistry& state);

}  // namespace zidivar_lib::history
