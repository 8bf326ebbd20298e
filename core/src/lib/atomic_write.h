#pragma once
// Whole-file writes that a reader, a second writer or a crash sees as either
// the old file or the new one: the contents go to a staging file in the
// target folder's ".zidivar-tmp" and are then renamed onto the target.
//
// The staging folder carries the marker ".zidivar-owned", the digest of its
// own resolved path. Writing ignores it; the leftover sweeps remove a staging
// file only where the marker proves the folder is this program's own.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/io_error.h"

namespace zidivar_lib {

inline constexpr std::string_view staging_dir_name = ".zidivar-tmp";
inline constexpr std::string_view staging_marker_name = ".zidivar-owned";
inline constexpr std::string_view refused_staging_dir_text =
    "refused: not the plain directory ZidiVar creates (a link or a file)";

// Replaces the whole file at `target`. The staging file is flushed to the
// disk before the rename and the folder after it, so a power cut leaves the
// old or the new contents, never an empty file. Files are created 0600.
std::expected<void, IoError> atomic_write(const std::filesystem::path& target, std::string_view contents);
std::expected<void, IoError> atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> contents);

// As atomic_write, with the full flush of the file's data and metadata
// (the clearing of the history asks for it by name).
std::expected<void, IoError> atomic_write_durable(const std::filesystem::path& target, std::string_view contents);

// The two halves of atomic_write, for a writer that checks the target between
// them: the staging file is written and flushed but not yet in place.
struct StagedFile {
  std::filesystem::path staging;
  std::filesystem::path target;
};
std::expected<StagedFile, IoError> stage_file(const std::filesystem::path& target, std::string_view contents);
// Renames it onto the target (removing it when that fails) and flushes the folder.
std::expected<void, IoError> publish_staged(const StagedFile& staged);

enum class StagingDirKind {
  owned,    // a plain folder whose marker matches
  foreign,  // no marker, or one made for another path
  unknown,  // the path would not resolve, or the marker could not be read
  absent,
};
struct StagingDirState {
  StagingDirKind kind;
  std::filesystem::path path;  // resolved where it could be; empty when absent
};

// Inspects `parent`/.zidivar-tmp without creating or changing anything.
std::expected<StagingDirState, IoError> ensure_staging_dir(const std::filesystem::path& parent);

// Writes the marker into a staging folder just created; failures are only logged.
void mark_staging_dir(const std::filesystem::path& staging_dir);

// "<name>.<pid>-<n>.tmp", or nothing when the target's last component is not a plain name.
std::optional<std::string> staging_file_name(const std::filesystem::path& target);

// The most a staging name adds to its target's: "." pid "-" sequence ".tmp".
// A target whose name leaves less room than this below the file system's 255
// bytes cannot be written.
inline constexpr std::size_t staging_name_extra_bytes = 1 + 10 + 1 + 20 + 4;

// The 64 lowercase hex digits of SHA-256 over the resolved path (invalid UTF-8 as U+FFFD).
std::string staging_marker_text(const std::filesystem::path& resolved_path);

// Removes a staging file after `failure`; logs when it cannot.
void discard_staging_file(const std::filesystem::path& staging_file, const IoError& failure);

// Flushes a folder's entries to the disk; logs when it cannot.
void sync_dir(const std::filesystem::path& folder);

// The target name of a staging file name, or nothing.
std::optional<std::string_view> parse_staging_name(std::string_view file_name);

// The program's own files in its data folder, which the legacy sweep also
// recognises directly in that folder.
inline constexpr std::array<std::string_view, 5> own_data_file_names = {
    "settings.json", "stats.json", "models.json", "history.json", "rorover.json"};

// Runs before every staging file's flush; tests install one that stands for
// a slow disk. An empty one removes it.
void set_flush_hook(std::function<void()> hook);

}  // namespace zidivar_lib
