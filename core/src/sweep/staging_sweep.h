#pragma once
// The sweeps that remove what interrupted writes left behind, and the report
// of everything that still holds the user's text and could not be removed,
// which the main window shows in its "Data & storage" card.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_state.h"

namespace zidivar_lib {

struct SweepOutcome {
  std::vector<std::string> left;  // "{subject}: {why}", one per file or folder left on disk
  std::uint64_t removed = 0;
};

// The sources of the report; a recording replaces its source's earlier lines.
inline constexpr std::string_view STARTUP_APP_DATA_LABEL = "startup sweep (app data)";
inline constexpr std::string_view STARTUP_NOTES_VAULT_LABEL = "startup sweep (notes vault)";
inline constexpr std::string_view LEGACY_CLEANUP_LABEL = "legacy cleanup (app data)";
inline constexpr std::string_view UPDATE_DOWNLOAD_STAGING_LABEL = "update download staging (app data)";
inline constexpr std::string_view UPDATE_DOWNLOAD_LABEL = "update download (app data)";
inline constexpr std::string_view RENAMED_NOTE_LABEL = "renamed note (notes vault)";

// Empties `folder`/.zidivar-tmp of the staging files of the program's own
// names, only when its marker proves it the program's; with `only_target`,
// only the staging files of that exact name. Never descends, never fails.
SweepOutcome staging_sweep(const std::filesystem::path& folder, std::optional<std::string_view> only_target = {});

// Removes staging files of the data folder's own names lying directly in it.
// `notes_here`: the notes folder is, or may be, the data folder, so nothing is touched.
SweepOutcome legacy_staging_sweep(const std::filesystem::path& data_folder, bool notes_here,
                                  std::optional<std::string_view> only_target = {});

enum class SameFolder { same, different, cannot_tell };
SameFolder same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// How logs and reports name a staging file: by its name for the program's own
// data files, else by the tag of its target, which may be a note's title.
std::string describe_staging_file(std::string_view file_name, std::string_view target);

// The program's own files in its data folder (with the diagnostic log), named
// in full wherever they appear.
bool is_own_staging_target(std::string_view name);

// The names whose staging files a staging folder's sweep may remove.
bool is_own_sweep_target(std::string_view name);

// Logs the outcome and makes its lines the source's lines in the report.
void record_sweep_outcome(DiskLeftovers& leftovers, const SweepOutcome& outcome, std::string_view source);
void replace_leftover_lines(DiskLeftovers& leftovers, std::string_view source, const std::vector<std::string>& lines);

// The reply of get_disk_leftovers: {"generation": n, "warning": "a; b" or null}.
nlohmann::ordered_json get_disk_leftovers(const DiskLeftovers& leftovers);

// The set-up hook's sweep of the data folder, before any window exists.
void startup_data_sweep(DiskLeftovers& leftovers, const std::filesystem::path& data_folder);

// What the start-up sweep thread needs of its neighbours.
struct VaultSweepSteps {
  // Names the data folder; nothing when it cannot.
  std::function<std::optional<std::filesystem::path>()> data_dir;  // null: from the environment
  // Loads the notes vault from the folder and stores it in the notes state; null: no vault yet.
  std::function<void(const std::filesystem::path& notes_folder)> load_vault;
};

// The body of the thread "zidivar-vault-sweep".
void startup_disk_sweep(DiskLeftovers& leftovers, const std::filesystem::path& notes_folder,
                        const VaultSweepSteps& steps = {});

}  // namespace zidivar_lib
