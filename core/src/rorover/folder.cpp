#include "rorover/folder.h"

#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "lib/io_error.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "redact/redact.h"
#include "rorover/read.h"
#include "rorover/save.h"
#include "rorover/state.h"
#include "rorover/vault.h"
#include "settings/persist_seam.h"
#include "sweep/staging_sweep.h"

namespace zidivar_lib::rorover {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view notes_log_target = "zidivar_lib::commands";

std::unexpected<std::string> refuse(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace

std::expected<commands::DataPaths, std::string> relocate_notes_vault(StateRegistry& state,
                                                                    const std::optional<std::string>& path) {
  std::optional<std::string> chosen;
  if (path) {
    const std::string trimmed(utf8::trim_white_space(utf8::lossy(*path)));
    if (!trimmed.empty()) chosen = trimmed;
  }
  // Only an absolute path names one folder whatever the program's working
  // folder is; a relative or option-looking text is no folder to use.
  if (chosen && !fs::path(*chosen).is_absolute()) return refuse(notes_dir_unusable);

  // Held to the end, so that no save lands in the folder being left after the
  // listing was copied, nor in the new one before it is read.
  std::unique_lock moving(vault_move_gate());
  std::vector<Note> carried = state.state<Rorover>().with([](const ListingCache& cache) {
    return cache.status == VaultStatus::ready ? cache.notes : std::vector<Note>{};
  });

  if (chosen) {
    std::error_code error;
    fs::create_directories(*chosen, error);
    if (error) {
      log::warn(notes_log_target, "notes: the chosen folder could not be created ({})",
                io_error_kind_name(io_error_kind(error)));
      return refuse(notes_dir_unusable);
    }
    if (const auto data = platform::data_dir_from_environment()) {
      switch (same_folder(*data, *chosen)) {
        case SameFolder::same: return refuse(notes_dir_is_app_data);
        case SameFolder::cannot_tell: return refuse(notes_dir_uncheckable);
        case SameFolder::different: break;
      }
    }
  }

  state.state<FailedNoteDeletions>().set({});
  state.state<NotesDir>().set(chosen);
  settings::persist_settings(state);
  log::info(notes_log_target, "notes: vault location set to {}",
            chosen ? fmt::format("a custom folder {}", redact::tag(*chosen)) : std::string("the default folder"));

  const VaultListing listing = vault_load(state).listing;
  std::size_t left_behind = 0;
  if (listing.notes.empty() && !carried.empty()) {
    std::vector<Note> saved;
    for (const Note& note : carried) {
      auto outcome = save_note_file(state, note);
      if (!outcome) {
        log::warn(notes_log_target, "notes: a note could not be carried into the new folder: {}", outcome.error());
        ++left_behind;
        continue;
      }
      if (outcome->warning) log::warn(notes_log_target, "notes: carried a note with a warning: {}", *outcome->warning);
      saved.push_back(outcome->note);
    }
    log::info(notes_log_target, "notes: carried {} of {} note(s) into the new folder", saved.size(), carried.size());
    state.state<Rorover>().set({VaultStatus::ready, std::move(saved)});
  } else {
    state.state<Rorover>().set({VaultStatus::ready, listing.notes});
  }
  moving.unlock();

  if (left_behind > 0) return std::unexpected(fmt::format("{}{}", notes_dir_partial_copy, left_behind));
  return commands::resolve_data_paths(state);
}

std::expected<commands::DataPaths, std::string> set_notes_dir(StateRegistry& state, std::optional<std::string> path) {
  return relocate_notes_vault(state, path);
}

std::expected<commands::DataPaths, std::string> set_notes_dir_failed(std::string_view why) {
  log::warn(notes_log_target, "set_notes_dir: the blocking task failed ({})", why);
  return refuse("notes_dir_failed");
}

std::expected<std::optional<commands::DataPaths>, std::string> pick_notes_dir(StateRegistry& state,
                                                                             platform::App* app) {
  if (!app || !app->loop_running()) return refuse(notes_dir_picker_failed);
  const std::optional<fs::path> picked = app->folder_dialog({.title = "Choose the notes folder"});
  if (!picked) return std::optional<commands::DataPaths>();
  if (picked->empty()) return refuse(notes_dir_unusable);
  auto moved = relocate_notes_vault(state, utf8::lossy(picked->native()));
  if (!moved) return std::unexpected(moved.error());
  return std::optional<commands::DataPaths>(std::move(*moved));
}

std::expected<std::optional<commands::DataPaths>, std::string> pick_notes_dir_failed(std::string_view why) {
  log::warn(notes_log_target, "pick_notes_dir: the blocking task failed ({})", why);
  return refuse(notes_dir_picker_failed);
}

std::expected<void, std::string> open_notes_dir(StateRegistry& state, platform::FileManager& file_manager) {
  const std::optional<std::string> stored = state.state<NotesDir>().get();
  const bool custom = stored && !is_blank(*stored);
  const std::optional<fs::path> folder = notes_dir_of(stored);
  if (!folder) return std::unexpected(std::string("could not resolve notes dir"));
  if (!custom) (void)platform::create_private_folders(*folder);
  struct stat st{};
  if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(std::string("the folder is not there"));
  return open_folder_in_file_manager(*folder, redact::tag(folder->native()), file_manager);
}

std::expected<void, std::string> open_notes_dir_failed(std::string_view why) {
  log::warn(notes_log_target, "open_notes_dir: the blocking task failed ({})", why);
  return std::unexpected(std::string("could not check the notes folder"));
}

}  // namespace zidivar_lib::rorover
