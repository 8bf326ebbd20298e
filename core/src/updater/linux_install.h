#pragma once
// Installing a release on Linux: a release is a gzip-compressed tar archive of
// the install folder (the program, its bundled libraries, its notices and the
// marker naming its version). The verified archive is unpacked beside the
// running install, the two folders are swapped by rename, and after the exit
// handling the program starts again from the same place. The old folder stays
// until the new program has started.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zidivar_lib::updater {

// The marker an unpacked release carries: its version, one line.
inline constexpr std::string_view release_marker_name = "zidivar.release";
inline constexpr std::string_view release_program_name = "zidivar";
// The rest of the program, which the executable opens from its own lib/ folder.
inline constexpr std::string_view release_library_name = "lib/libzidivar-program.so";
// Set for the restarted program: the folder the update replaced.
inline constexpr const char* previous_install_variable = "ZIDIVAR_PREVIOUS_INSTALL";

// The folder of the running executable.
std::optional<std::filesystem::path> running_install_folder();
// Why this folder cannot be replaced by an update, or nothing.
std::optional<std::string> install_location_problem(const std::filesystem::path& folder);
std::optional<std::string> running_install_problem();

// The renames the swap makes; tests put in failing ones.
struct SwapOps {
  // renameat2 with RENAME_EXCHANGE: 0, or -1 with errno.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
};
SwapOps real_swap_ops();

struct InstalledRelease {
  std::filesystem::path folder;    // where the new release now is
  std::filesystem::path previous;  // the replaced install, kept until the new program runs
};

// Unpacks the verified archive into a staging folder beside `folder`, checks it
// is a release of `version`, and swaps it with `folder`. On any failure the
// old install stays where it was and the staging folder is removed.
std::expected<InstalledRelease, std::string> install_release_archive(const std::filesystem::path& folder,
                                                                     std::string_view archive,
                                                                     std::string_view version,
                                                                     const SwapOps& ops = real_swap_ops());

// Puts the replaced install back (the exec of the new one failed).
bool restore_previous_install(const InstalledRelease& installed, const SwapOps& ops = real_swap_ops());

// Remembers the release to start once the program has run its exit handling.
void set_pending_restart(InstalledRelease installed);
bool restart_pending();
// After the main loop has ended: starts the new program in this process.
// Returns only when nothing is pending or the start failed (the old install is
// then put back).
void exec_pending_restart();

// In the restarted program, once it has started: removes the install it replaced.
void remove_previous_install();

}  // namespace zidivar_lib::updater
