#pragma once
// The set-up hook: run once on the main thread when the event loop is ready,
// it turns the empty program into a running one, step by step in a fixed
// order. Each neighbour it calls is a member of SetupSteps; a neighbour that
// does not exist yet leaves its member empty and the step is skipped with a
// debug line, so each one is filled in where its owner is built.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "audio/chunk.h"
#include "diag/facts.h"
#include "lib/threads.h"
#include "settings/global_shortcut.h"
#include "platform/shell.h"
#include "prompts/state.h"
#include "settings/state.h"

namespace zidivar_lib {

// The first-run launch-at-login decision of the settings load.
enum class FirstRunDecision { first_run, not_first_run, profile_not_read, dev_build, unsupported };

// What the settings load answers and the later steps read.
struct LoadedSettings {
  std::optional<std::string> model;  // nothing: the built-in model
  bool persist_history = true;
  settings::MainWindowMode main_window_mode = settings::MainWindowMode::auto_;
  std::string shortcut = std::string(settings::default_shortcut);
  std::optional<std::string> open_window_shortcut;
  FirstRunDecision first_run = FirstRunDecision::not_first_run;
};

// A chord the global-shortcut facility did not take: one that does not parse,
// or one it refused.
using ShortcutRefusal = ChordRefusal;

using WorkerMaker = std::function<Worker(platform::App&)>;
using ThreadBody = std::function<void(platform::App&)>;

struct SetupSteps {
  // Process-wide facilities; the defaults are the real ones.
  std::function<void()> mark_main_thread;
  // Hands the dictation chord's presses to the dictation machine.
  std::function<void()> install_dictation_trigger;
  // Sends the show-window chord's presses to the main window's Home page.
  std::function<void()> install_home_navigator;
  // What the tray reaches of the owners around it: the pill, the notes
  // window, the update on offer, the main window's remembered mode.
  std::function<void()> install_tray_neighbours;
  // What History's deletions do to the pending notice and the recovery window.
  std::function<void()> install_notice_hooks;
  // Makes the Polished transcription the machine's "zidivar-stt" body.
  std::function<void()> install_transcription;
  std::function<std::optional<std::filesystem::path>()> data_dir;
  std::function<void(const std::filesystem::path&)> keep_log_salt;
  std::function<void(const std::filesystem::path&)> start_diagnostic_log;
  std::function<void(platform::App&)> write_facts_block;
  std::function<std::expected<void, std::error_code>(std::string name, std::function<void()> body)> spawn;
  // Ends the program at once (a worker it cannot run without).
  std::function<void(std::string_view message)> stop;
  std::function<std::vector<std::string>()> arguments;

  // The tray: its menu, its handlers and the microphone list.
  std::function<std::expected<platform::Menu, std::string>(platform::App&)> build_tray_menu;
  std::function<void(platform::App&, const std::string& item_id)> tray_menu_event;
  std::function<void(platform::App&, const platform::TrayIconEvent& event)> tray_icon_event;
  // Lists the microphones on a thread started through the given spawn.
  std::function<void(platform::App&, const std::function<std::expected<void, std::error_code>(
                                         std::string name, std::function<void()> body)>& spawn)>
      refresh_tray_mics;
  std::function<void(platform::App&)> refresh_tray_menu;

  // Settings, statistics and prompts; empty: what the registry holds now.
  std::function<LoadedSettings(platform::App&)> load_persisted_state;
  // Which stored prompts the library accepts, asked at the settings load.
  std::function<bool(const std::vector<prompts::Prompt>&)> validate_prompt_library;
  // Starts the thread "zidivar-model-load" and registers the transcriber.
  std::function<void(platform::App&, const std::optional<std::string>& model)> start_model_load;

  WorkerMaker recordings_writer;  // "zidivar-recordings"
  WorkerMaker history_saver;      // "history-saver"
  std::function<void(platform::App&, bool persist_history)> load_history;

  ThreadBody delivery_activity_watcher;  // "zidivar-delivery-activity"
  ThreadBody pill_hittest_loop;          // "zidivar-pill-hittest"
  // Loads the notes vault for the sweep thread.
  std::function<void(platform::App&, const std::filesystem::path&)> load_vault;
  // The body of "zidivar-chunk-stt", given the channel's receiving end.
  std::function<void(platform::App&, std::shared_ptr<audio::Receiver<audio::Chunk>> receiver)> chunk_worker;

  // Parses and registers a chord with the global-shortcut facility.
  std::function<std::expected<void, ShortcutRefusal>(platform::App&, const std::string& chord)> register_shortcut;
  // Shows the registered chord's keycaps on the pill, or none.
  std::function<void(platform::App&, const std::optional<std::string>& registered)> show_shortcut_status;

  std::function<void(platform::App&)> launch_update_check;  // a task on the runtime
  ThreadBody update_cache_tidy;                              // "zidivar-update-cache-tidy"
  ThreadBody first_run_launch_at_login;                      // "autostart-first-run"
  std::function<void(platform::App&, std::string note)> set_first_run_note;
};

// The real facilities, and the neighbours built so far (the others left empty).
SetupSteps default_setup_steps();

// The hook. Fails only when the tray or a window cannot be built.
std::expected<void, std::string> setup_app(platform::App& app, const SetupSteps& steps);

// The show-window chord's way to the main window's Home page.
void install_home_navigator();
void install_tray_neighbours();

// Deleting a History row clears the notice that names it.
void install_notice_hooks();

// The silent flag: any argument, the program's own path included, exactly "--silent".
bool silent_requested(const std::vector<std::string>& arguments);

// Fits the notes window to the work area of its monitor.
void fit_notes_window(platform::App& app, platform::Window& window);

}  // namespace zidivar_lib
