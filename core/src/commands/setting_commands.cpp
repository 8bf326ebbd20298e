/*
 * Answers the page's requests to read the settings, flip single switches and find or open the data
 * folder. A setter writes the live value into the shared state registry and then asks for a save,
 * so later readers of the registry get the new value. Folder paths are worked out afresh for each
 * request, and a failure comes back as text in the std::expected.
 */
#include "commands/setting_commands.h"

#include <sys/stat.h>

#include <atomic>
#include <system_error>

#include "commands/quick_settings.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "redact/redact.h"
#include "rorover/state.h"
#include "rorover/vault.h"
#include "settings/current.h"
#include "settings/file.h"
#include "settings/persist_seam.h"
#include "settings/state.h"

namespace zidivar_lib::commands {
namespace {

namespace fs = std::filesystem;

// Process-wide rather than part of the state registry, and atomic so that the setter and the
// reader may run on different threads. It stays false until a focus report arrives.
std::atomic<bool> g_text_focus{false};

// Only names the folder; creating it is left to the callers.
std::expected<fs::path, std::string> data_dir() {
  auto dir = platform::data_dir_from_environment();
  if (!dir) return std::unexpected(std::string("could not resolve data dir: no home folder is set"));
  return *dir;
}

}  // namespace

Json to_json(const DataPaths& paths) {
  return Json{{"data_dir", paths.data_dir.string()},
              {"notes_dir", paths.notes_dir.string()},
              {"history_file", paths.history_file.string()},
              {"models_dir", paths.models_dir.string()}};
}

std::expected<DataPaths, std::string> resolve_data_paths(StateRegistry& state) {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  if (const std::error_code error = platform::create_private_folders(*dir))
    return std::unexpected("could not resolve data dir: " + IoError::from_system(error).text());
  // Without a resolved notes folder the default sits inside the data folder: for /home/u/data that
  // is /home/u/data/notes.
  const std::optional<fs::path> notes = rorover::resolve_notes_dir(state);
  return DataPaths{*dir, notes.value_or(*dir / "notes"), *dir / "history.json", *dir / "models"};
}

Json get_settings(CommandContext& context, WholeListTokenStore& lists) {
  // Opens the gate for the whole-list setters, which refuse to save until this has run, so a page
  // that never read the stored lists cannot replace them.
  lists.mark_loaded();
  return settings::settings_to_value(settings::current_settings(context.state));
}

void set_silence_ms(CommandContext& context, std::uint32_t ms) { apply_silence_ms(context.state, ms); }

void set_sounds_enabled(CommandContext& context, bool enabled) {
  // The store comes first because the save is handed only the registry and not the new value.
  context.state.state<settings::SoundsEnabled>().store(enabled);
  settings::persist_settings(context.state);
  log::info(commands_target, "settings: sounds enabled = {}", enabled);
}

void set_onboarding_seen(CommandContext& context, bool seen) {
  context.state.state<OnboardingSeen>().store(seen);
  settings::persist_settings(context.state);
}

void set_main_window_text_focus(bool focused) { g_text_focus.store(focused, std::memory_order_release); }

bool main_window_text_focus() { return g_text_focus.load(std::memory_order_acquire); }

std::expected<DataPaths, std::string> get_data_dir(CommandContext& context) {
  return resolve_data_paths(context.state);
}

std::expected<void, std::string> open_data_dir() {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  // A folder deleted meanwhile is made again, so there is something to show.
  (void)platform::create_private_folders(*dir);
  // This check decides the outcome, which is why the result of the creation above is dropped. stat
  // follows links, so a link to a folder passes, while a plain file under that name does not.
  struct stat st{};
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(std::string("the folder is not there"));
  return open_folder_in_file_manager(*dir, redact::elided_path(*dir));
}

std::expected<void, std::string> open_data_dir_failed(std::string_view) {
  return std::unexpected(std::string("could not check the data folder"));
}

std::optional<std::string> get_save_banner() { return settings::get_save_banner(); }

Json set_launch_at_login(bool) {
  log::warn(commands_target, "{}", launch_at_login_unsupported_line);
  // The LaunchAtLogin state is not touched, so get_launch_at_login_state goes on reporting the
  // value it had.
  return Json{{"unsupported", true}, {"registration_error", nullptr}, {"setting_not_saved", nullptr}};
}

Json get_launch_at_login_state(LaunchAtLogin& launch) {
  return Json{{"enabled", launch.load()}, {"first_run", nullptr}};
}

}  // namespace zidivar_lib::commands
