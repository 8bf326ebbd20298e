#pragma once
// Making rows and keeping the ring within its bound.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/state.h"
#include "transforms/output.h"

namespace zidivar_lib::history {

// This run's tag, minted the first time a row needs it.
const std::string& run_tag();

// Milliseconds since the epoch now; 0 before it.
std::uint64_t now_epoch_ms();

// A transcription row from the transforms' result; marks that no longer hold
// their text are dropped and the rest converted to UTF-16 units.
HistoryEntry new_history_row(std::string text, std::optional<u128> elapsed_ms,
                             const transforms::TransformOutput& output, std::optional<Provenance> provenance,
                             std::uint64_t session_number);

HistoryEntry new_error_row(std::string sentence, RowSeverity severity);
HistoryEntry new_error_row_from_str(std::string_view sentence, RowSeverity severity);

// Removes the oldest row; its name moves to the next row of its dictation
// when that row has none.
void evict_oldest_history_row(std::deque<HistoryEntry>& ring);

// Evicts until the ring holds at most its bound (nothing while unlimited).
void trim_to_bound(HistoryRing& ring);

// Appends at the newest end and trims.
void history_push(History& history, HistoryEntry row);

std::vector<HistoryEntry> history_snapshot(const History& history);

// Up to `n` rows from the newest end that were transcribed and heard.
std::vector<HistoryEntry> newest_transcriptions(const History& history, std::size_t n);

// Removes every row with this id; answers whether any went.
bool remove_rows(History& history, std::string_view id);

}  // namespace zidivar_lib::history
