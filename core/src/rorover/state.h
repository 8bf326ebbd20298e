#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/state_registry.h"
#include "rorover/note.h"

namespace zidivar_lib::rorover {

struct NoteRequest;

// A note request waiting for the notes window, taken once.
struct PendingNote : Locked<std::shared_ptr<const NoteRequest>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::PendingNote";
};

// The last listing of the notes folder, kept between reads and changed by
// saves and deletions; only "not yet loaded" changes what get_notes does.
struct ListingCache {
  VaultStatus status = VaultStatus::not_yet_loaded;  // ready or read_failed once read
  std::vector<Note> notes;                           // the ready list
};
struct Rorover : Locked<ListingCache> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::Rorover";
};

// None: the data folder's "notes".
struct NotesDir : Locked<std::optional<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::NotesDir";
};

// The identity a note's file was recorded with: a file replaced under the
// same name has a new creation time.
struct NoteFileRecord {
  std::filesystem::path path;             // absolute
  std::optional<std::uint64_t> created_ms;  // none: unknown
  bool operator==(const NoteFileRecord&) const = default;
};
// Note ids and their files, for this run only. Saves, deletions and pins
// serialise on its lock.
struct NotesIndex : Locked<std::map<std::string, NoteFileRecord>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::NotesIndex";
};

// Note ids whose deletion left text on disk.
struct FailedNoteDeletions : Locked<std::set<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::FailedNoteDeletions";
};

// Note file names, with their extension.
struct PinnedNotes : Locked<std::set<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::PinnedNotes";
};

}  // namespace zidivar_lib::rorover
