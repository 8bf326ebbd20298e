/*
 * Adapts the running shell's file dialogs to the core's open and save interfaces. Each adapter
 * first checks that the shell's loop is running, then translates the answer into one of three
 * outcomes: an error when nobody could be asked, an empty optional when the user cancelled, or the
 * chosen file.
 */
#include "platform/app_dialogs.h"

#include "platform/open_dialog.h"
#include "platform/save_dialog.h"

namespace zidivar_lib::platform {
namespace {

// The shell answers a dialog it could not show as cancelled, except when its
// loop has already ended: then nobody could have been asked.
constexpr std::string_view no_loop = "the dialog could not be shown: ZidiVar is quitting";

class AppOpenDialog final : public OpenDialog {
 public:
  explicit AppOpenDialog(App& app) : app_(app) {}
  std::expected<std::optional<ChosenFile>, std::string> choose_file(const std::string& title) override {
    if (!app_.loop_running()) return std::unexpected(std::string(no_loop));
    auto answer = app_.open_file_dialog({.title = title});
    if (!answer) return std::nullopt;
    ChosenFile chosen;
    // An answer without a local path still counts as a choice, so it is returned with the path
    // left unset, not as a cancellation.
    if (answer->local_path) chosen.path = answer->local_path->string();
    return chosen;
  }

 private:
  App& app_;
};

class AppSaveDialog final : public SaveDialog {
 public:
  explicit AppSaveDialog(App& app) : app_(app) {}
  std::expected<std::optional<std::string>, std::string> choose_save_path(const SaveFileRequest& request) override {
    if (!app_.loop_running()) return std::unexpected(std::string(no_loop));
    SaveDialogOptions options;
    options.title = request.title;
    options.filters.push_back({request.filter_name, request.extensions});
    options.proposed_name = request.proposed_name;
    auto answer = app_.save_file_dialog(std::move(options));
    if (!answer) return std::nullopt;
    return answer->string();
  }

 private:
  App& app_;
};

}  // namespace

// Both adapters keep only a reference to the application, so sharing their ownership does not
// extend its life.
void install_app_dialogs(App& app) {
  set_open_dialog(std::make_shared<AppOpenDialog>(app));
  set_save_dialog(std::make_shared<AppSaveDialog>(app));
}

}  // namespace zidivar_lib::platform
