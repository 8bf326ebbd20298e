#pragma once
// The clips on disk: a row's "audio" is a claim, the listing is the evidence,
// and a listing that could not be finished is unknown, never empty.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/entry.h"
#include "lib/invocation.h"
#include "recordings/clip_id.h"

namespace zidivar_lib::recordings {

inline constexpr std::string_view saved_recordings_label = "saved recordings";
inline constexpr std::string_view no_data_folder_recording =
    "ZidiVar could not work out where it stores your data, so it cannot confirm the recording has been removed";
inline constexpr std::string_view no_longer_on_disk = "that recording is no longer on disk";
// Playing or saving a clip with no data folder: the clip cannot be found,
// which is all there is to say (nothing was being removed).
inline constexpr std::string_view no_data_folder_find =
    "ZidiVar could not work out where it stores your data, so it cannot find that recording";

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

// What a listing reads of an open folder, so the listing's rules can be
// shown on failures a real folder cannot be made to produce.
class StoreEntries {
 public:
  virtual ~StoreEntries() = default;
  // The next entry's name, none at the end, or the errno of a failed read.
  virtual std::expected<std::optional<std::string>, int> next() = 0;
  // The entry's metadata, a symbolic link not followed.
  virtual std::expected<struct stat, int> stat_entry(const std::string& name) = 0;
};
StoreListing list_store_entries(StoreEntries& entries);

// Playing time from a clip's size: its fixed 44-byte header, then 16-bit
// samples at 16 kHz.
std::uint64_t clip_duration_ms(std::uint64_t bytes);

// The clip id a store file carries: "<id>.wav", the extension exactly "wav"
// and the stem a UTF-8 text that passes the id rule.
std::optional<ClipId> clip_id_of(const std::filesystem::path& path);

// The system's words for an errno value, without a path: "permission denied".
std::string kind_in_words(int number);

struct Usage {
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
};
// The clips earlier versions kept under recordings/notes; none when unknown.
std::optional<Usage> old_note_recordings(const std::filesystem::path& data_folder);

// The size of a regular "history.json", 0 without one; none when it cannot be told.
std::optional<std::uint64_t> history_file_size(const std::filesystem::path& path);

// Clip id to session tag; a later row wins.
std::map<std::string, std::string> clip_sessions(const std::deque<history::HistoryEntry>& rows);

// Removes "<id>.wav" and its staging leftovers; the lines of what is still on disk.
std::vector<std::string> delete_clip_file(const std::filesystem::path& store, const ClipId& id);

// The path of a clip's regular file in the store, or the sentence to show.
// A symbolic link is refused: the store holds only what the writer made.
std::expected<std::filesystem::path, std::string> history_clip_path(std::string_view clip_id);

inline constexpr std::uint64_t playback_cap_bytes = 64ull * 1024 * 1024;
inline constexpr std::string_view too_long_to_play =
    "That recording is too long to play here. Use Save to download it and open it in a media player.";
inline constexpr std::string_view could_not_play = "That recording could not be played. It may have been moved or removed.";

// The whole clip file, header included, at most `cap` bytes; refuses a link
// put in the clip's place after the path was checked.
std::expected<Bytes, std::string> read_clip_whole(const std::filesystem::path& file,
                                                  std::uint64_t cap = playback_cap_bytes);

}  // namespace zidivar_lib::recordings
