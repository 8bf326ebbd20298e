#pragma once
// Showing a folder in the desktop's file manager, and starting a helper
// program with one argument. Nothing here goes through a shell.
#include <expected>
#include <filesystem>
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

// The desktop's default handler for the folder's file:// address, else xdg-open.
FileManager& desktop_file_manager();

}  // namespace zidivar_lib::platform
