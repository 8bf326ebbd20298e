#pragma once
// Deleting many History rows' recordings, or the rows themselves, at once.
// The reply says what went and what is still on disk: the text half and the
// recordings half are reported apart, never folded into one "done".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/commands.h"
#include "history/state.h"
#include "lib/dispatch.h"
#include "recordings/state.h"

namespace zidivar_lib::history_bulk {

inline constexpr std::string_view BULK_TASK_FAILED =
    "ZidiVar could not finish that, so it cannot say what was deleted. Try again.";
inline constexpr std::string_view WRONG_WINDOW = history::wrong_window_sentence;
inline constexpr std::string_view still_being_saved = "this recording is still being saved \u2014 try again in a moment";

struct BulkFailure {
  std::string entry_id;
  std::string reason;  // for the screen; never logged
};

struct BulkReport {
  std::uint64_t entries_deleted = 0;
  std::uint64_t recordings_deleted = 0;
  std::uint64_t bytes_deleted = 0;
  std::uint64_t unknown_size = 0;
  std::vector<BulkFailure> failed;  // History order
  std::optional<std::string> history_file;
};
nlohmann::ordered_json to_json(const BulkReport& report);

struct BulkTarget {
  std::string id;
  std::optional<std::string> clip;
};

// The named rows that exist, in History order, whatever the request's order.
std::vector<BulkTarget> collect_bulk_targets(history::History& history, const std::vector<std::string>& ids);

// Removes the targets' clips from `folder` (none: the data folder is unknown),
// adding to `report`; a clip still being written is refused.
void delete_row_recordings(recordings::InFlightClips& in_flight, const std::optional<std::filesystem::path>& folder,
                           const std::vector<BulkTarget>& targets, BulkReport& report);

std::expected<nlohmann::ordered_json, std::string> delete_selected_recordings(CommandContext& context,
                                                                             std::vector<std::string> ids);
std::expected<nlohmann::ordered_json, std::string> delete_history_entries(CommandContext& context,
                                                                         std::vector<std::string> ids);
// The rejection of a command whose body stopped with a fault.
std::expected<nlohmann::ordered_json, std::string> bulk_task_failed(std::string_view command, std::string_view why);

}  // namespace zidivar_lib::history_bulk
