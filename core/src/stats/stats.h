#pragma once
// Usage statistics: words, dictations, time and fixes, counted from what was
// delivered and never from what was said. In memory in StatsState, on disk
// in "stats.json".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/dispatch.h"
#include "settings/state.h"

namespace zidivar_lib::stats {

inline constexpr std::string_view stats_file_name = "stats.json";
inline constexpr std::size_t per_day_limit = 366;

struct StatsData {
  std::uint64_t total_words = 0;
  std::uint64_t total_sessions = 0;
  std::uint64_t total_dictation_ms = 0;
  std::map<std::string, std::uint64_t> per_day;  // "YYYY-MM-DD", in date order
  std::optional<std::uint64_t> first_recorded_ms;
  std::uint64_t acknowledged_word_milestone = 0;
  std::uint64_t total_fixes = 0;
  bool operator==(const StatsData&) const = default;
};

// One delivered text's fixes; no text of the user's.
struct FixCounts {
  std::uint64_t fillers_removed = 0;
  std::uint64_t backtracks_applied = 0;
  std::uint64_t corrections = 0;
  std::uint64_t snippets = 0;
};

// Far above any statistics the program writes; a larger file is not read.
inline constexpr std::size_t stats_file_cap = 64u * 1024 * 1024;

std::optional<std::filesystem::path> stats_file_path();

std::string serialize_stats(const StatsData& data);
// Strict about form (a key twice, a wrong type, text after the object);
// missing keys take zero, unknown keys are ignored.
std::expected<StatsData, std::string> parse_stats(std::string_view text);

// The start-up load's statistics step: the file's figures, or zeros.
void load_stats(settings::StatsState& stats);

// The figures now (zeros before any load).
StatsData stats_snapshot(settings::StatsState& stats);

// Adds one delivered text and saves. Nothing for zero words or while collection is off.
// `today` is the local date "YYYY-MM-DD".
void record_dictation_stats(settings::StatsState& stats, std::uint64_t session_id, std::uint64_t words,
                            std::uint64_t dictation_ms, const FixCounts& fixes);
void record_dictation_stats_on(settings::StatsState& stats, std::uint64_t session_id, std::uint64_t words,
                               std::uint64_t dictation_ms, const FixCounts& fixes, const std::string& today,
                               std::uint64_t now_ms);

// Commands of the Your Voice page.
nlohmann::ordered_json get_stats(settings::StatsState& stats);
void set_stats_enabled(CommandContext& context, settings::StatsState& stats, bool enabled);
void set_typing_baseline_wpm(CommandContext& context, settings::StatsState& stats, std::uint32_t wpm);
void reset_stats(settings::StatsState& stats);
void acknowledge_milestone(settings::StatsState& stats, std::uint64_t milestone);

}  // namespace zidivar_lib::stats
