#pragma once
// The system's save dialog, as the core asks for it. The shell's backend runs
// it on the main thread; callers wait for it from the blocking pool.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zidivar_lib::platform {

struct SaveFileRequest {
  std::string filter_name;              // "Log file"
  std::vector<std::string> extensions;  // without the dot: "log"
  std::string proposed_name;
  std::string title;  // what the dialog does: "Save the statistics card"
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Waits for the user: the chosen file path, nothing when they cancelled, or
  // the error text when the dialog could not be shown.
  virtual std::expected<std::optional<std::string>, std::string> choose_save_path(const SaveFileRequest& request) = 0;
};

// Replaces the installed dialog; none leaves the core without one.
void set_save_dialog(std::shared_ptr<SaveDialog> dialog);
std::shared_ptr<SaveDialog> installed_save_dialog();

}  // namespace zidivar_lib::platform
