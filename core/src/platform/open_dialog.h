#pragma once
// The system's file-open dialog for one file, as the core asks for it. The
// shell installs its backend, which runs the dialog on the main thread;
// callers wait for it from the blocking pool.
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace zidivar_lib::platform {

// What the user picked: the local path of the chosen file, or none when the
// chosen entry is not a file on this machine (a remote location, say).
struct ChosenFile {
  std::optional<std::string> path;  // the path's bytes as the system gave them
};

class OpenDialog {
 public:
  virtual ~OpenDialog() = default;
  // Waits for the user: the choice, nothing when they cancelled, or the error
  // text when the dialog could not be shown.
  // `title` says what the choice is for: "Choose an app".
  virtual std::expected<std::optional<ChosenFile>, std::string> choose_file(const std::string& title) = 0;
};

// Replaces the installed dialog; none leaves the core without one.
void set_open_dialog(std::shared_ptr<OpenDialog> dialog);
std::shared_ptr<OpenDialog> installed_open_dialog();

}  // namespace zidivar_lib::platform
