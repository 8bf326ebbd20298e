#pragma once
// Showing a folder in the desktop's file manager, and starting a helper
// program with one argument. Nothing here goes through a shell.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace zidivar_lib::platform {

// Starts `program` (looked up in the search path) with exactly `argument`,
// inheriting the standard streams, and does not wait for it.
std::expected<void, std::error_code> spawn_detached(const std::string& program, const std::string& argument);

class FileManager {
 public:
  virtual ~FileManager() = default;
  virtual std::expected<void, std::error_code> show_folder(const std::filesystem::path& folder) = 0;
};

// Why a folder could not be shown, beside the system's own error codes.
enum class LaunchError { no_handler = 1, opener_failed };
const std::error_category& launch_category();
std::error_code make_error_code(LaunchError error);

// The desktop's default handler for the folder's file:// address, else
// `opener` (xdg-open). The opener's exit is awaited briefly: one that ends
// with a failure is reported, so the page never hears of a folder that did
// not open; one still running then is taken as opening it.
std::unique_ptr<FileManager> make_desktop_file_manager(std::string opener = "xdg-open");
FileManager& desktop_file_manager();

}  // namespace zidivar_lib::platform

template <>
struct std::is_error_code_enum<zidivar_lib::platform::LaunchError> : std::true_type {};
