#pragma once
// "history.json": the ring's rows, oldest first, as one pretty-printed JSON
// array whose every byte is fixed by the writer.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "history/state.h"
#include "lib/io_error.h"

namespace zidivar_lib::history {

inline constexpr std::string_view history_file_name = "history.json";

std::string u128_decimal(u128 value);

// The file's exact bytes for these rows.
std::string serialize_history(const std::vector<HistoryEntry>& rows);

// Writes the ring as it is now. `durable` also flushes the staging file and
// the folder (clearing the history pays for it). The caller holds the
// history-file lock and has decided that a write may happen.
std::expected<void, IoError> history_write(const std::filesystem::path& path, const History& history, bool durable);

}  // namespace zidivar_lib::history
