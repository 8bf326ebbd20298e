#pragma once
// What "Free up space" would delete, from one snapshot of History and one
// listing of the disk. Deletes nothing; a store that could not be listed in
// full gives no list at all rather than a guess.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatch.h"
#include "lib/dispatch_decode.h"

namespace zidivar_lib::history_bulk {

inline constexpr std::uint64_t day_ms = 86'400'000;

struct CleanupScope {
  enum class Kind { all, older_than, under_size };
  Kind kind = Kind::all;
  std::uint64_t age_ms = 0;        // older_than
  std::uint64_t target_bytes = 0;  // under_size
};
std::expected<CleanupScope, std::string> decode_json(const Json& value, std::type_identity<CleanupScope>);

// A row that points at a clip, as copied under the History lock.
struct CleanupRow {
  std::string id;
  std::string clip;
  std::uint64_t timestamp_ms = 0;
};

inline constexpr std::string_view cleanup_no_data_folder =
    "ZidiVar couldn't work out where your recordings are kept, so it won't guess what this would delete. Nothing has "
    "been deleted.";
inline constexpr std::string_view cleanup_unlisted =
    "ZidiVar couldn't list all your recordings, so it won't guess what this would delete. Nothing has been deleted.";

// The preview for `rows` (oldest first) against the store under `data_folder`.
nlohmann::ordered_json plan_cleanup(const CleanupScope& scope, const std::vector<CleanupRow>& rows,
                                    const std::optional<std::filesystem::path>& data_folder, std::uint64_t now_ms);

std::expected<nlohmann::ordered_json, std::string> preview_recordings_cleanup(CommandContext& context,
                                                                             CleanupScope scope);
std::expected<nlohmann::ordered_json, std::string> preview_recordings_cleanup_failed(std::string_view why);

}  // namespace zidivar_lib::history_bulk
