/*
 * Hands a folder to the given file manager, logs the outcome under the caller's label and turns an
 * I/O error into refusal text.
 */
#include "platform/open_folder.h"

#include "lib/io_error.h"
#include "lib/log.h"

namespace zidivar_lib {

std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder,
                                                             std::string_view label,
                                                             platform::FileManager& file_manager) {
  if (auto shown = file_manager.show_folder(folder); !shown) {
    // Shared by the log and the caller's text; only the log names the label.
    const std::string why = io_error_text(shown.error());
    log::warn("zidivar_lib", "could not show {} in a file manager: {}", label, why);
    return std::unexpected("could not open file manager: " + why);
  }
  log::info("zidivar_lib", "opened in file manager: {}", label);
  return {};
}

}  // namespace zidivar_lib
