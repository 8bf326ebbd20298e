#pragma once
// The notes vault: a folder of Markdown files, one per note, named after the
// notes' titles. This is where the folder is found, which entries count as
// notes, how a title becomes a file name, and the one routine that writes a
// note file. Logs and sentences name a note file only by its tag.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "lib/app_state.h"
#include "lib/atomic_write.h"
#include "lib/state_registry.h"
#include "rorover/note.h"

namespace zidivar_lib::rorover {

inline constexpr std::string_view log_target = "zidivar_lib::rorover";

// The notes folder: the NotesDir value when it is not blank (used exactly as
// stored), else "notes" in the data folder; created when missing. Nothing
// only when neither a folder is set nor the data folder is known.
std::optional<std::filesystem::path> resolve_notes_dir(StateRegistry& state);
// The folder that `notes_dir` names, without creating anything.
std::optional<std::filesystem::path> notes_dir_of(const std::optional<std::string>& notes_dir);
bool is_blank(std::string_view text);

enum class NoteName { note, not_a_note, unexamined };
// The name ends in ".md" (any case) and the entry, links followed, is a regular file.
NoteName is_note_file_name(const std::filesystem::path& path);
bool has_note_extension(std::string_view file_name);

// The file name without its last "." and what follows; a name whose only "."
// is its first character is its own stem. Invalid UTF-8 becomes U+FFFD.
std::string note_stem(std::string_view file_name);

// What a file name may hold on Linux file systems; what a note's file name may
// hold so that its staging copy's name fits too; and what a stem may hold so
// that ".md" with the largest " (100)" the vault numbers a title with fits.
inline constexpr std::size_t max_file_name_bytes = 255;
inline constexpr std::size_t max_note_file_name_bytes = max_file_name_bytes - staging_name_extra_bytes;
inline constexpr std::size_t max_note_stem_bytes = max_note_file_name_bytes - std::string_view(" (100).md").size();

// The file stem a title is written under, within max_note_stem_bytes; may be empty.
std::string sanitize_note_title(std::string_view title);

// Nothing when `name` may be a note's file name or id, else the refusal.
std::optional<std::string> check_note_file_name(std::string_view name);

// The tag that stands for a path's file name in logs and sentences.
std::string file_name_tag(const std::filesystem::path& path);

struct WrittenNote {
  std::filesystem::path path;         // the file that now holds the note
  std::vector<std::string> problems;  // "{label}: {error}": what the write had to leave on disk
};

// Writes `note` into `folder`: over `previous` while the title still names
// it, else under a free name made from the title; a note given a new title
// is written over `previous`, which is then renamed, never replacing a file.
// Refuses with a sentence, writing nothing.
std::expected<WrittenNote, std::string> vault_write_note(const std::filesystem::path& folder, const Note& note,
                                                         const std::optional<std::filesystem::path>& previous);

void push_path_error(std::vector<std::string>& problems, std::string_view label, std::string_view error);
void push_leftover_line(DiskLeftovers& leftovers, std::string_view source, std::string_view line);

// Milliseconds since the epoch; none before it or for a time out of range.
std::optional<std::uint64_t> epoch_ms(std::int64_t seconds, std::int64_t nanoseconds);

// A file's creation time in milliseconds, links followed; none when the
// file system does not say.
std::optional<std::uint64_t> creation_ms(const std::filesystem::path& path);

// Times of an open file or a path, from one status read.
struct FileTimes {
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::optional<std::int64_t> btime_sec;
  std::int64_t btime_nsec = 0;
  std::uint64_t size = 0;
};
std::optional<FileTimes> file_times(int fd, const char* path, int flags);
std::uint64_t updated_ms_of(const FileTimes& times);
std::optional<std::uint64_t> created_ms_of(const FileTimes& times);

}  // namespace zidivar_lib::rorover
