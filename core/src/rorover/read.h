#pragma once
// Reading the notes folder into a listing that says what it can vouch for:
// entries skipped, whether it covers the whole folder, ids whose file gave no
// note. Every read brings the id index up to date, sets the pin and
// failed-deletion flags and, when it covers the whole folder, prunes those
// two lists. Before listing an empty folder it migrates the legacy store.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/state_registry.h"
#include "rorover/note.h"
#include "rorover/state.h"

namespace zidivar_lib::rorover {

inline constexpr std::string_view legacy_notes_source = "legacy notes (app data)";

// A listing carries every body to the page in one reply, so what one listing
// holds is bounded: a note file larger than `max_listed_note_bytes` (more than
// a save can carry) is left out, and once the bodies listed reach
// `max_listing_body_bytes` the remaining notes are left out too. Either is
// skipped as a file that could not be read: counted, named in the log, and
// unresolved when its id is known, so no list drops it.
inline constexpr std::size_t max_listed_note_bytes = std::size_t{16} << 20;
inline constexpr std::size_t max_listing_body_bytes = std::size_t{24} << 20;

// The legacy store is read whole: a larger one is foreign or damaged.
inline constexpr std::size_t legacy_store_cap = 64u * 1024 * 1024;

struct VaultRead {
  VaultListing listing;
  std::vector<NoteFileRecord> records;  // beside listing.notes, in the same order
};

// Takes the index, the failed-deletion list and the pin list one at a time;
// may save the settings. Runs on the caller's thread.
VaultRead vault_load(StateRegistry& state);

// The command: "not_yet_loaded" without touching the disk until the start-up
// read is in; otherwise a fresh read, stored in the cache.
VaultListing get_notes(StateRegistry& state);
VaultListing get_notes_failed(std::string_view why);

// The start-up read: stores its outcome in the cache (the sweep thread then
// announces it).
void load_vault_into_cache(StateRegistry& state);

// Stores a listing's outcome in the cache.
void store_listing(Rorover& cache, const VaultListing& listing);

// A UUID in one of its four text forms.
bool is_uuid_text(std::string_view text);

}  // namespace zidivar_lib::rorover
