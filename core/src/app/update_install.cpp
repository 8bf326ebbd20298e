/*
 * Hands the updater a table of callbacks into the running program. Those that need the app look it
 * up through command_app() on each call instead of capturing it, so a missing app is met at the
 * call, where each has its own answer. Questions about windows and the recording of the window
 * mode go to the main thread. A successful install only leaves a pending restart behind; the
 * restart callback then posts an ordinary exit.
 */
#include "app/update_install.h"

#include "app/window_events.h"
#include "audio/mic_test.h"
#include "audio/state.h"
#include "history/saver.h"
#include "inject/paste.h"
#include "lib/app_state.h"
#include "lib/log.h"
#include "diag/diag.h"
#include "platform/app_access.h"
#include "platform/shell.h"
#include "settings/persist_seam.h"
#include "state/state_holder.h"
#include "updater/install.h"
#include "updater/linux_install.h"

namespace zidivar_lib {

void install_update_neighbours() {
  updater::set_install_neighbours({
      .lease_unless_dictating =
          [] {
            platform::App* app = command_app();
            // Without an app no lease is taken, and the caller sees the same refusal as during a
            // dictation.
            if (app == nullptr) return false;
            StateRegistry& s = app->state();
            // The lease is set before the gate opens again, so no start slips in between.
            auto gate = s.state<StartGate>().hold();
            // Any state but idle refuses and leaves the lease as it was.
            if (s.state<state::StateHolder>().get() != state::AppState::idle) return false;
            s.state<updater::InstallLease>().store(true);
            return true;
          },
      .mic_test_running =
          [] {
            platform::App* app = command_app();
            // try_state gives a pointer, so an absent app and an absent registration both read as
            // no test running.
            auto* test = app ? app->state().try_state<audio::MicTest>() : nullptr;
            return test != nullptr && test->with([](std::shared_ptr<audio::MicTestRun>& run) { return run != nullptr; });
          },
      .notes_window_visible =
          [] {
            platform::App* app = command_app();
            if (app == nullptr) return false;
            // Doubt counts as shown: no answer from the main thread gives true, an unreadable
            // visibility gives true, and only a missing window or a clear "not visible" gives
            // false.
            auto shown = platform::call_on_main(*app, [app]() -> bool {
              platform::Window* notes = app->window("notes");
              if (notes == nullptr) return false;
              auto visible = notes->is_visible();
              return !visible || *visible;  // unreadable counts as shown
            });
            return !shown || *shown;
          },
      .record_main_window_mode =
          [] {
            if (platform::App* app = command_app()) {
              (void)platform::run_on_main(*app, [app] {
                // The settings are written only if the mode really changed, since the writer is
                // passed down to remember_window_mode.
                record_main_window_mode(*app, [](StateRegistry& s) { settings::persist_settings(s); });
              });
            }
          },
      .restore_clipboard =
          [] {
            if (platform::App* app = command_app()) inject::restore_clipboard_before_exit(app->state());
          },
      .save_history =
          [] {
            if (platform::App* app = command_app()) history::history_save(app->state());
          },
      .drain_log = [] { return diag::drain_diagnostic_log(std::chrono::seconds(2)); },
      .install =
          [](const updater::ReleaseRecord& release, const std::string& bytes) -> std::expected<void, std::string> {
            // The folder and its location are checked before the archive is handed on, so either
            // problem returns its text with no installation attempted.
            const auto folder = updater::running_install_folder();
            if (!folder) return std::unexpected(std::string("the program's folder could not be named"));
            if (auto problem = updater::install_location_problem(*folder)) return std::unexpected(*problem);
            auto installed = updater::install_release_archive(*folder, bytes, release.version);
            if (!installed) return std::unexpected(installed.error());
            // Reached only after a successful install, so a failed one sets no pending restart.
            updater::set_pending_restart(std::move(*installed));
            return {};
          },
      .restart =
          [] {
            // The exit handling runs as for any exit; the new program starts after it.
            if (platform::App* app = command_app()) app->post([app] { app->exit(0); });
          },
  });
}

}  // namespace zidivar_lib
