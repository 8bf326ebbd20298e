#pragma once
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/state_registry.h"

namespace zidivar_lib::rorover {

struct NoteRequest;
struct VaultListing;

// A note request waiting for the notes window, taken once.
struct PendingNote : Locked<std::shared_ptr<const NoteRequest>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::PendingNote";
};

// The last listing of the notes folder; none until it has been read.
struct Rorover : Locked<std::shared_ptr<const VaultListing>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::Rorover";
};

// None: the data folder's "notes".
struct NotesDir : Locked<std::optional<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::NotesDir";
};

// Note ids and their file names.
struct NotesIndex : Locked<std::map<std::string, std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::NotesIndex";
};

struct FailedNoteDeletions : Locked<std::set<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::FailedNoteDeletions";
};

struct PinnedNotes : Locked<std::set<std::string>> {
  static constexpr std::string_view type_name = "zidivar_lib::rorover::PinnedNotes";
};

}  // namespace zidivar_lib::rorover
