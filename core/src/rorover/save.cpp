/*
 * Saves one note to its file and brings the shared state into line with the result.
 * save_note_and_cache holds the move gate, lets save_note_file do the work, then puts the saved
 * note into the listing cache. save_note_file keeps the index lock from the identity check to the
 * new index record, so the check and the write act on one view of the index. Failed deletions,
 * pins and leftovers follow, each under its own lock. A refusal or failed write returns before
 * index, pins or cache change.
 */
#include "rorover/save.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "lib/events.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "rorover/vault.h"
#include "settings/persist_seam.h"
#include "sweep/staging_sweep.h"

namespace zidivar_lib::rorover {
namespace {

namespace fs = std::filesystem;

std::string could_not_examine(const fs::path& path) {
  return fmt::format("could not examine the note file {} — refusing rather than treating it as a note that isn't there",
                     file_name_tag(path));
}

// None for a name that is not valid UTF-8; save_note_file then treats the note as having no name
// to pin.
std::optional<std::string> utf8_file_name(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || !utf8::valid(name)) return std::nullopt;
  return name;
}

}  // namespace

std::shared_mutex& vault_move_gate() {
  static std::shared_mutex gate;
  return gate;
}

// lstat does not follow links, so a dangling link is not "missing": the stat in is_note_file_name
// fails on it and gives unexamined. Only ENOENT counts as missing, because a save may then create
// a file.
NotePath classify_note_path(const fs::path& folder, const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? NotePath::missing : NotePath::unexamined;
  switch (is_note_file_name(path)) {
    case NoteName::not_a_note: return NotePath::not_a_note;
    case NoteName::unexamined: return NotePath::unexamined;
    case NoteName::note: break;
  }
  std::error_code ef, ep;
  // Both sides are resolved, so a notes folder reached through a link still matches, while a link
  // in it to a file elsewhere does not.
  const fs::path real_folder = fs::canonical(folder, ef);
  const fs::path real_path = fs::canonical(path, ep);
  if (ef || ep) return NotePath::unexamined;
  return real_path.has_parent_path() && real_path.parent_path() == real_folder ? NotePath::note : NotePath::not_a_note;
}

// Tries the recorded path first, because a renamed note keeps its id while its file has another
// name. The id is checked before use since it is joined to the folder: "../x" would lead out of
// it.
std::expected<std::optional<fs::path>, std::string> verify_note_file_identity(
    const fs::path& folder, const std::map<std::string, NoteFileRecord>& index, const std::string& id) {
  if (auto refusal = check_note_file_name(id)) {
    log::warn(log_target, "rorover: {}", *refusal);
    return std::unexpected(*refusal);
  }
  if (auto it = index.find(id); it != index.end()) {
    const NoteFileRecord& recorded = it->second;
    const std::optional<std::uint64_t> now = creation_ms(recorded.path);
    // Compared only when both times are known; otherwise the classification below decides alone.
    if (recorded.created_ms && now && *recorded.created_ms != *now) {
      return std::unexpected(fmt::format(
          "the file behind this note is not the one it was recorded as ({}) — refusing to save over it or report it "
          "deleted until the notes are re-read",
          file_name_tag(recorded.path)));
    }
    switch (classify_note_path(folder, recorded.path)) {
      case NotePath::note: return recorded.path;
      case NotePath::missing: break;
      case NotePath::not_a_note:
        // A record pointing outside the current folder does not refuse the save; the id is tried
        // as a file name instead.
        if (recorded.path.parent_path() == folder) {
          return std::unexpected(fmt::format(
              "the file behind this note has been replaced by something ZidiVar can't treat as a note ({}) — refusing "
              "rather than writing a second copy or claiming it was deleted",
              file_name_tag(recorded.path)));
        }
        break;
      case NotePath::unexamined: return std::unexpected(could_not_examine(recorded.path));
    }
  }
  const fs::path path = folder / id;
  switch (classify_note_path(folder, path)) {
    case NotePath::note: return path;
    case NotePath::missing: return std::optional<fs::path>();
    case NotePath::not_a_note:
      return std::unexpected(fmt::format(
          "there is something at {} that ZidiVar can't treat as a note (a link out of the notes folder, a folder, or a "
          "file it didn't write) — refusing rather than writing a second copy or claiming it was deleted",
          file_name_tag(path)));
    case NotePath::unexamined: break;
  }
  return std::unexpected(could_not_examine(path));
}

std::expected<SaveOutcome, std::string> save_note_file(StateRegistry& state, const Note& note) {
  const std::optional<fs::path> folder = resolve_notes_dir(state);
  if (!folder) return std::unexpected(std::string("could not resolve the notes folder"));

  std::optional<std::string> old_name;
  std::optional<std::string> new_name;
  std::optional<FileTimes> times;
  auto written = state.state<NotesIndex>().with(
      [&](std::map<std::string, NoteFileRecord>& index) -> std::expected<WrittenNote, std::string> {
        // Taken before the write, because the record is overwritten below and the pins need the
        // old name.
        if (auto it = index.find(note.id); it != index.end()) old_name = utf8_file_name(it->second.path);
        auto found = verify_note_file_identity(*folder, index, note.id);
        if (!found) return std::unexpected(found.error());
        auto done = vault_write_note(*folder, note, *found);
        if (!done) return done;
        // Read after the write: if that put a new file in place, keeping the earlier creation time
        // would make the next identity check refuse this note.
        times = file_times(AT_FDCWD, done->path.c_str(), 0);
        index[note.id] = {done->path, times ? created_ms_of(*times) : std::nullopt};
        new_name = utf8_file_name(done->path);
        return done;
      });
  if (!written) return std::unexpected(written.error());

  SaveOutcome outcome;
  Note& saved = outcome.note;
  saved.id = note.id;
  const std::string file_name = written->path.filename().native();
  // The title follows the file name really used: "a/b" is stored as "a b.md" and comes back as "a
  // b".
  saved.title = file_name.empty() ? note.title : note_stem(file_name);
  saved.body = note.body;
  const std::optional<std::uint64_t> created = times ? created_ms_of(*times) : std::nullopt;
  saved.created_ms = created.value_or(note.created_ms);
  saved.updated_ms = times ? updated_ms_of(*times) : note.updated_ms;
  saved.delete_failed = state.state<FailedNoteDeletions>().with(
      [&](const std::set<std::string>& failed) { return failed.contains(note.id); });

  bool pins_changed = false;
  // Pins are kept by file name, so a rename from "a.md" to "b.md" has to carry the pin across. If
  // "a.md" was not pinned, a pin left over for "b.md" is dropped, so that the note does not
  // inherit it.
  state.state<PinnedNotes>().with([&](std::set<std::string>& pinned) {
    if (!old_name && new_name) {
      pins_changed = pinned.erase(*new_name) > 0;
    } else if (old_name && !new_name) {
      pins_changed = pinned.erase(*old_name) > 0;
    } else if (old_name && new_name && *old_name == *new_name) {
      saved.pinned = pinned.contains(*new_name);
    } else if (old_name && new_name) {
      if (pinned.erase(*old_name) > 0) {
        pinned.insert(*new_name);
        saved.pinned = true;
        pins_changed = true;
      } else {
        pins_changed = pinned.erase(*new_name) > 0;
      }
    }
  });
  if (pins_changed) settings::persist_settings(state);

  // The text is on disk by now, so a problem becomes a warning and a leftover line, not an error.
  if (!written->problems.empty()) {
    outcome.warning = std::string(previous_file_kept_warning);
    log::warn(log_target, "rorover: the previous title's file is still in the vault — {}",
              fmt::format("disk_removal_failed ({} path(s) left)", written->problems.size()));
    std::string joined;
    for (const std::string& problem : written->problems) joined += (joined.empty() ? "" : "; ") + problem;
    if (DiskLeftovers* leftovers = state.try_state<DiskLeftovers>())
      push_leftover_line(*leftovers, RENAMED_NOTE_LABEL, joined);
    (void)events::emit_to_all(events::staging_leftovers);
  }
  return outcome;
}

std::expected<SaveOutcome, std::string> save_note_and_cache(StateRegistry& state, const Note& note) {
  std::shared_lock moving(vault_move_gate());
  auto outcome = save_note_file(state, note);
  if (!outcome) return outcome;
  state.state<Rorover>().with([&](ListingCache& cache) {
    // Without a ready list there is nothing to merge into, so the list starts with this note
    // alone.
    if (cache.status != VaultStatus::ready) {
      cache.status = VaultStatus::ready;
      cache.notes = {outcome->note};
      return;
    }
    auto it = std::ranges::find(cache.notes, note.id, &Note::id);
    if (it != cache.notes.end()) {
      *it = outcome->note;
    } else {
      cache.notes.push_back(outcome->note);
    }
  });
  return outcome;
}

std::expected<SaveOutcome, std::string> save_note(StateRegistry& state, Note note) {
  return save_note_and_cache(state, note);
}

std::expected<SaveOutcome, std::string> save_note_failed(std::string_view why) {
  // The outcome is unknown here, so the reason goes to the log and the reply claims neither
  // success nor failure.
  log::warn(log_target, "save_note: the blocking task failed ({})", why);
  return std::unexpected(std::string("ZidiVar could not finish saving that note, so it cannot say whether it was saved. "
                                     "Try again."));
}

}  // namespace zidivar_lib::rorover
