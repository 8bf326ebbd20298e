#pragma once
// One note as the web UI sees it, and the listing of the notes folder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/dispatch_decode.h"

namespace zidivar_lib::rorover {

struct Note {
  std::string id;
  std::string title;
  std::string body;
  std::uint64_t created_ms = 0;
  std::uint64_t updated_ms = 0;
  bool delete_failed = false;  // set by the core from its own lists, never read from the web UI
  bool pinned = false;
  bool operator==(const Note&) const = default;
};
Json to_json(const Note& note);
// Required: id, title, body, created_ms, updated_ms; the flags default to false.
std::expected<Note, std::string> decode_json(const Json& value, std::type_identity<Note>);

enum class VaultStatus { ready, read_failed, not_yet_loaded };
std::string_view vault_status_name(VaultStatus status);

struct VaultListing {
  std::vector<Note> notes;  // in the order the folder listed their files
  std::uint64_t skipped = 0;
  bool authoritative = false;  // the whole folder was listed: a note missing here has no file
  std::vector<std::string> unresolved;  // ids whose file was seen but gave no note
  bool containment_checked = true;
  VaultStatus status = VaultStatus::not_yet_loaded;
};
Json to_json(const VaultListing& listing);

// The reply of a listing that did not read the folder.
VaultListing unread_listing(VaultStatus status);

// The reply of a note save: the note as saved, and a half success.
struct SaveOutcome {
  Note note;
  std::optional<std::string> warning;
};
Json to_json(const SaveOutcome& outcome);

}  // namespace zidivar_lib::rorover
