#pragma once
// The clips on disk: a row's "audio" is a claim, the listing is the evidence,
// and a listing that could not be finished is unknown, never empty.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/entry.h"
#include "lib/dispatch.h"
#include "recordings/clip_id.h"

namespace zidivar_lib::recordings {

inline constexpr std::string_view saved_recordings_label = "saved recordings";
inline constexpr std::string_view no_data_folder_recording =
    "ZidiVar could not work out where it stores your data, so it cannot confirm the recording has been removed";
inline constexpr std::string_view no_longer_on_disk = "that recording is no longer on disk";

struct ClipInfo {
  std::string id;
  std::uint64_t bytes = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t created_ms = 0;
};
nlohmann::ordered_json to_json(const ClipInfo& clip);

struct StoreListing {
  enum class Kind { absent, unknown, listed };
  Kind kind = Kind::absent;
  std::vector<ClipInfo> clips;  // listed: by id in byte order, so oldest first
};

StoreListing list_clip_store(const std::filesystem::path& folder);

struct Usage {
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
};
// The clips earlier versions kept under recordings/notes; none when unknown.
std::optional<Usage> old_notes_usage(const std::filesystem::path& data_folder);

// The size of a regular "history.json", 0 without one; none when it cannot be told.
std::optional<std::uint64_t> history_file_size(const std::filesystem::path& path);

// Clip id to session tag; a later row wins.
std::map<std::string, std::string> clip_sessions(const std::deque<history::HistoryEntry>& rows);

// Removes "<id>.wav" and its staging leftovers; the lines of what is still on disk.
std::vector<std::string> delete_clip_file(const std::filesystem::path& store, const ClipId& id);

// The path of a clip's regular file in the store. A symbolic link is refused:
// the store holds only what the writer made.
std::expected<std::filesystem::path, std::string> clip_file_for_id(std::string_view clip_id);

inline constexpr std::uint64_t playback_cap_bytes = 64ull * 1024 * 1024;

// The whole clip for playback.
std::expected<Bytes, std::string> read_recording(std::string clip_id);
std::expected<Bytes, std::string> read_recording_failed(std::string_view why);

}  // namespace zidivar_lib::recordings
