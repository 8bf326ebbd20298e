#pragma once
// Saving a note: before anything is written the file about to be replaced
// must still be the one the note was read from, and a note inside the notes
// folder; a refusal never turns into a second copy under another name.
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "lib/state_registry.h"
#include "rorover/note.h"
#include "rorover/state.h"

namespace zidivar_lib::rorover {

inline constexpr std::string_view previous_file_kept_warning =
    "Saved — but the note's previous file couldn't be removed (something else may have it open). It is still in your "
    "notes folder and will reappear as a separate note.";

enum class NotePath { note, missing, not_a_note, unexamined };
NotePath classify_note_path(const std::filesystem::path& folder, const std::filesystem::path& path);

// The file that belongs to `id`, none when no file does yet, or the refusal.
// The caller holds the index's lock.
std::expected<std::optional<std::filesystem::path>, std::string> verify_note_file_identity(
    const std::filesystem::path& folder, const std::map<std::string, NoteFileRecord>& index, const std::string& id);

// The check, the write, and the bookkeeping after it; no cache update.
std::expected<SaveOutcome, std::string> save_note_file(StateRegistry& state, const Note& note);
// As save_note_file, then the saved note replaces its entry in the listing cache.
std::expected<SaveOutcome, std::string> save_note_and_cache(StateRegistry& state, const Note& note);

// The command.
std::expected<SaveOutcome, std::string> save_note(StateRegistry& state, Note note);
std::expected<SaveOutcome, std::string> save_note_failed(std::string_view why);

// A move of the notes folder holds this alone; saves, deletions and pins
// share it, so none lands in the folder being left or between the move's
// copy of the listing and its copying.
std::shared_mutex& vault_move_gate();

}  // namespace zidivar_lib::rorover
