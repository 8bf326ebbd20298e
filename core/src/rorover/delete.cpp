#include "rorover/delete.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "lib/events.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "rorover/save.h"
#include "rorover/state.h"
#include "rorover/vault.h"
#include "settings/persist_seam.h"
#include "sweep/staging_sweep.h"

namespace zidivar_lib::rorover {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view commands_log_target = "zidivar_lib::commands";

constexpr std::string_view unconfirmed_remark =
    "ZidiVar could not check whether another name on this filesystem points at the same file, so it cannot confirm "
    "this note's text is gone";

bool ends_with_md(std::string_view name) {
  return name.size() >= 3 && name[name.size() - 3] == '.' && (name[name.size() - 2] | 0x20) == 'm' &&
         (name[name.size() - 1] | 0x20) == 'd';
}

void sweep_staging_of(const fs::path& folder, std::string_view name, std::vector<std::string>& problems) {
  const SweepOutcome swept = staging_sweep(folder, name);
  problems.insert(problems.end(), swept.left.begin(), swept.left.end());
}

// What removing `path` will leave behind, before it is removed.
std::optional<std::string_view> removal_remark(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return unconfirmed_remark;
  }
  if (S_ISLNK(st.st_mode))
    return "was a link into your vault, so only the link was removed — the note's text is still at whatever the link "
           "pointed to";
  if (st.st_nlink == 0) return unconfirmed_remark;
  if (st.st_nlink == 1) return std::nullopt;
  return "another name on this filesystem still points at the same file, so removing this one did not remove the "
         "note's text";
}

}  // namespace

std::optional<std::string> delete_note(StateRegistry& state, const std::string& id) {
  std::shared_lock moving(vault_move_gate());
  NotesIndex& index = state.state<NotesIndex>();

  std::optional<std::string> pin_key;
  if (const auto folder = resolve_notes_dir(state)) {
    index.with([&](const std::map<std::string, NoteFileRecord>& held) {
      auto found = verify_note_file_identity(*folder, held, id);
      if (!found) return;
      const std::string name = *found ? (*found)->filename().native() : id + ".md";
      if (!name.empty() && utf8::valid(name)) pin_key = name;
    });
  }

  std::vector<std::string> problems;
  const auto folder = resolve_notes_dir(state);
  if (!folder) {
    problems.push_back("the notes folder: could not resolve the notes folder");
  } else {
    index.with([&](std::map<std::string, NoteFileRecord>& held) {
      auto found = verify_note_file_identity(*folder, held, id);
      if (!found) {
        problems.push_back("a note we could not look up: " + found.error());
        return;
      }
      if (!*found) {
        held.erase(id);
        if (ends_with_md(id)) sweep_staging_of(*folder, id, problems);
        return;
      }
      const fs::path path = **found;
      const std::string label = "note " + file_name_tag(path);
      const std::optional<std::string_view> remark = removal_remark(path);
      bool removed = true;
      if (::unlink(path.c_str()) == 0) {
        log::info(log_target, "rorover: deleted {}", label);
        if (remark) problems.push_back(label + ": " + std::string(*remark));
      } else if (errno != ENOENT) {
        problems.push_back(label + ": " + IoError::from_errno(errno).text());
        removed = false;
      }
      const std::string name = path.filename().native();
      if (utf8::valid(name)) sweep_staging_of(*folder, name, problems);
      if (removed) held.erase(id);
    });
  }

  if (problems.empty()) {
    state.state<Rorover>().with([&](ListingCache& cache) {
      if (cache.status != VaultStatus::ready) {
        cache.status = VaultStatus::ready;
        cache.notes.clear();
      }
      std::erase_if(cache.notes, [&](const Note& note) { return note.id == id; });
    });
    bool changed = state.state<FailedNoteDeletions>().with([&](std::set<std::string>& failed) { return failed.erase(id) > 0; });
    if (pin_key)
      changed |= state.state<PinnedNotes>().with([&](std::set<std::string>& pinned) { return pinned.erase(*pin_key) > 0; });
    if (changed) settings::persist_settings(state);
    if (auto sent = events::emit_to_all(events::note_deleted, Json{{"id", id}}); !sent)
      log::warn(commands_log_target, "rorover: could not announce a deleted note ({})", sent.error());
    return std::nullopt;
  }

  log::warn(commands_log_target, "rorover: delete left text on disk — {}",
            fmt::format("disk_removal_failed ({} path(s) left)", problems.size()));
  state.state<FailedNoteDeletions>().with([&](std::set<std::string>& failed) { failed.insert(id); });
  settings::persist_settings(state);
  std::string joined;
  for (const std::string& line : problems) joined += (joined.empty() ? "" : "; ") + line;
  return joined;
}

std::optional<std::string> delete_note_failed(std::string_view why) {
  log::warn(commands_log_target, "delete_note: the blocking task failed ({})", why);
  return std::string("ZidiVar could not finish deleting that note, so it cannot say whether its text is gone. Try again.");
}

std::expected<bool, std::string> set_note_pinned_failed(std::string_view why) {
  log::warn(commands_log_target, "set_note_pinned: the blocking task failed ({})", why);
  return std::unexpected(std::string("ZidiVar could not finish pinning that note. Try again."));
}

std::expected<bool, std::string> set_note_pinned(StateRegistry& state, const std::string& id, bool pinned) {
  if (auto refusal = check_note_file_name(id)) return std::unexpected(*refusal);
  std::shared_lock moving(vault_move_gate());
  const auto folder = resolve_notes_dir(state);
  if (!folder) return std::unexpected(std::string("could not resolve the notes folder"));
  bool changed = false;
  auto recorded = state.state<NotesIndex>().with(
      [&](const std::map<std::string, NoteFileRecord>& held) -> std::expected<void, std::string> {
        auto found = verify_note_file_identity(*folder, held, id);
        if (!found) return std::unexpected(found.error());
        if (!*found) {
          log::warn(log_target, "rorover: refusing to pin a note the vault cannot resolve");
          return std::unexpected(std::string(pin_gone_sentence));
        }
        const std::string name = (*found)->filename().native();
        if (name.empty() || !utf8::valid(name)) {
          log::warn(log_target, "rorover: refusing to pin a note whose file name cannot be recorded");
          return std::unexpected(std::string(pin_unrecordable_sentence));
        }
        state.state<PinnedNotes>().with([&](std::set<std::string>& pins) {
          changed = pinned ? pins.insert(name).second : pins.erase(name) > 0;
        });
        return {};
      });
  if (!recorded) return std::unexpected(recorded.error());
  if (changed) settings::persist_settings(state);
  return pinned;
}

}  // namespace zidivar_lib::rorover
