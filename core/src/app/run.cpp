// The program's entry: the real shell, the command dispatcher and the handlers
// that exist so far.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/early_start.h"
#include "commands/shortcut_commands.h"
#include "app/registration.h"
#include "deliver/decision.h"
#include "diag/diag.h"
#include "focus_diag/pill_gesture.h"
#include "pill/update.h"
#include "updater/check.h"
#include "updater/linux_install.h"
#include "platform/app_access.h"
#include "history/saver.h"
#include "inject/clipboard.h"
#include "inject/paste.h"
#include "lib/dispatch.h"
#include "settings/global_shortcut.h"
#include "lib/log.h"
#include "app/run_events.h"
#include "lib/runtime.h"
#include "app/setup.h"
#include "app/startup.h"
#include "lib/threads.h"
#include "app/window_events.h"
#include "platform/app_dialogs.h"
#include "platform/desktop_session.h"
#include "platform/keystrokes.h"
#include "inject/clipboard.h"
#include "platform/foreground.h"
#include "platform/global_shortcuts.h"
#include "platform/graphics.h"
#include "platform/gtk_shell.h"
#include "platform/paths.h"
#include "session_open/foreground.h"
#include "settings/file.h"
#include "settings/persist_seam.h"
#include "settings/record.h"
#include "settings/state.h"
#include "lib/read_file.h"
#include "transcribe/speech_gate.h"
#include "transcribe/transcriber.h"
#include "tray/events.h"
#include "verdict/history_seam.h"
#include "verdict/verdict.h"

namespace zidivar_lib {
namespace {

// The exit steps have run; what is left is to let the writers finish. Static
// objects are not torn down: the model load or another detached worker may
// still be running, and destructors running under them crashed the exit.
[[noreturn]] void end_process(int code) {
  transcribe::forget_unfinished_load();
  settings::wait_for_settings_saves();
  (void)diag::drain_diagnostic_log(std::chrono::seconds(1));
  std::fflush(nullptr);
  std::_Exit(code);
}

// Where the desktop's remote-desktop grant is kept, in the data folder.
constexpr const char* remote_desktop_token_name = "remote_desktop_token";

// Keystrokes and the window in front as this desktop session offers them; on
// X11 the X11 backends, unchanged.
void install_session_facilities() {
  const platform::DesktopSession session = platform::desktop_session_from_environment();
  if (!session.wayland) {
    session_open::install_foreground(platform::make_x11_foreground());
    return;
  }
  // An empty member keeps the X11 backend, which XWayland serves.
  inject::DeliveryFacilities facilities;
  auto keys = platform::open_wayland_keystrokes();
  // The portal is asked only where the compositor lends no keyboard of its own.
  std::expected<std::shared_ptr<platform::Keystrokes>, std::string> portal_keys =
      std::unexpected(std::string("not asked"));
  if (!keys) {
    platform::PortalKeystrokesOptions portal_options;
    if (auto data = platform::data_dir_from_environment()) portal_options.token_file = *data / remote_desktop_token_name;
    portal_keys = platform::open_portal_keystrokes(std::move(portal_options));
  }
  switch (platform::wayland_keystroke_layer(keys.has_value(), portal_keys.has_value(), session.xwayland)) {
    case platform::WaylandKeystrokeLayer::virtual_keyboard:
      facilities.keystrokes = std::move(*keys);
      log::info("zidivar_lib", "wayland: keystrokes go through the compositor's virtual keyboard");
      break;
    case platform::WaylandKeystrokeLayer::remote_desktop_portal:
      facilities.keystrokes = std::move(*portal_keys);
      log::info("zidivar_lib", "wayland: {}; keystrokes go through the desktop portal's remote-desktop keyboard",
                keys.error());
      break;
    case platform::WaylandKeystrokeLayer::xwayland_only:
      // XTest takes keys without error wherever the keyboard is; only an
      // XWayland window gets them, so a delivery anywhere else fails and says so.
      facilities.keystrokes = platform::make_xwayland_only_keystrokes(platform::make_xtest_keystrokes(),
                                                                      platform::xwayland_window_in_front());
      log::warn("zidivar_lib", "wayland: {}, and {}; synthetic keystrokes reach only programs running through XWayland",
                keys.error(), portal_keys.error());
      break;
    case platform::WaylandKeystrokeLayer::none:
      log::warn("zidivar_lib", "wayland: {}, {}, and no XWayland runs; no keystrokes can be sent", keys.error(),
                portal_keys.error());
      break;
  }
  // GNOME and KDE hand the X11 CLIPBOARD to Wayland programs; wlroots
  // compositors only while an X11 window has the keyboard, and offer data control instead.
  if (auto clipboard = platform::open_wayland_clipboard()) {
    facilities.clipboard = std::move(*clipboard);
    log::info("zidivar_lib", "wayland: the clipboard goes through the compositor's data control");
  }
  inject::set_delivery_facilities(std::move(facilities));
  // XWayland knows only its own clients' windows; the compositor's toplevel
  // list knows them all, and XWayland still names which of ours is in front.
  if (auto foreground = platform::open_wayland_foreground(
          std::nullopt, session.xwayland ? platform::make_xwayland_foreground() : nullptr)) {
    session_open::install_foreground(std::move(*foreground));
    log::info("zidivar_lib", "wayland: the window in front comes from the compositor's list of windows");
  } else {
    session_open::install_foreground(
        platform::make_unknown_foreground("this Wayland desktop does not say which window is in front"));
    log::info("zidivar_lib", "wayland: {}; terminals are not recognised and the per-application choices change nothing",
              foreground.error());
  }
  log::info("zidivar_lib", "wayland: the X11 chord fires only while an XWayland window has the keyboard; bind a key "
            "to `zidivar --toggle` in the desktop's keyboard settings to dictate from anywhere");
}

}  // namespace

void run(EarlyStart early) {
  // Shared state lives as long as the process and is never destroyed: detached
  // workers may still be waiting on its locks and condition variables at exit.
  static StateRegistry& state = *std::make_unique<StateRegistry>().release();

  platform::GtkShellOptions options;
  if (auto data = platform::data_dir_from_environment()) options.web_data_dir = *data / "webview";
  // Never destroyed: the process ends with them, and tearing WebKit or the
  // runtime's threads down during exit can only add a crash or a hang.
  auto& shell = *std::make_unique<platform::GtkShell>(std::move(options)).release();
  release_quit_signals(early);
  auto& runtime = *std::make_unique<Runtime>().release();
  auto& dispatcher = *std::make_unique<Dispatcher>(state, runtime).release();
  commands::register_commands(dispatcher);

  const ExitSteps exit_steps{
      .restore_clipboard_before_exit = [] { inject::restore_clipboard_before_exit(state); },
      .put_back_typing_keys = [] { inject::put_back_typing_keys(/*for_good=*/true); },
      .history_save = [](history::History&) { history::history_save(state); },
  };
  // The host the early start loads with; its pill updates reach the pill from now on.
  std::shared_ptr<const transcribe::ModelHost> model_host = early.model_host;
  early.pill_update->set([](transcribe::StartAvailability start) {
    pill::pill_update(state, pill::StartAvailabilitySet{start == transcribe::StartAvailability::ready
                                                            ? pill::StartAvailability::ready
                                                            : pill::StartAvailability::model_loading});
  });
  verdict::file_into_history();
  deliver::set_pill_gesture_reader([]() -> std::optional<deliver::PillGestureSeen> {
    const auto gesture = state.state<focus_diag::PillGesture>().get();
    if (!gesture) return std::nullopt;
    return deliver::PillGestureSeen{
        .kind = gesture->kind == focus_diag::GestureKind::button ? deliver::PillGestureSeen::Kind::button
                                                                 : deliver::PillGestureSeen::Kind::body,
        .age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gesture->at)};
  });
  SetupSteps steps = default_setup_steps();
  steps.delivery_activity_watcher = [](platform::App& app) { verdict::delivery_activity_watcher(app.state()); };
  static std::shared_ptr<transcribe::EarlyModelLoad> early_load = early.model_load;
  steps.start_model_load = [model_host](platform::App& app, const std::optional<std::string>& model) {
    transcribe::start_model_load(app.state(), model_host, model, early_load);
  };

  steps.launch_update_check = [&runtime](platform::App& app) {
    updater::launch_update_check(app.state(), runtime, updater::program_check_options(app.state(), &runtime));
  };
  steps.update_cache_tidy = [](platform::App& app) {
    updater::update_cache_launch_tidy(app.state(), updater::program_check_options(app.state(), nullptr).cache);
  };

  ShellHandlers handlers{
      .dispatch = [&dispatcher](platform::App&, Invocation invocation) {
        return dispatcher.dispatch_command(std::move(invocation));
      },
      .setup =
          [steps = std::move(steps)](platform::App& app) {
            // The shell lives as long as the process, so the window commands may keep it.
            set_command_app(&app);
            platform::install_app_dialogs(app);
            // On Wayland the desktop portal's shortcuts where it offers them,
            // which fire whatever window has the keyboard; else the X11 grab
            // on its own X connection and thread (on Wayland it fires only in
            // XWayland windows). Without either the program runs with no global trigger.
            std::expected<std::unique_ptr<platform::GlobalShortcuts>, std::string> portal =
                std::unexpected(std::string("not a Wayland session"));
            if (platform::desktop_session_from_environment().wayland) {
              // The desktop may give a chord another key than the one asked for:
              // the pill and the pages show the key that works.
              portal = platform::open_portal_shortcuts(
                  {.on_assigned = [&app](const platform::Chord& chord, const std::string& trigger) {
                    commands::desktop_assigned(app.state(), chord, trigger);
                  }});
            }
            if (!portal && platform::desktop_session_from_environment().wayland) {
              log::info("zidivar_lib", "global shortcut: {}", portal.error());
            }
            if (portal) {
              app.state().manage_late<settings::DesktopShortcuts>();
              install_shortcut_facility(app, std::move(*portal));
            } else if (auto shortcuts = platform::open_x11_shortcuts()) {
              install_shortcut_facility(app, std::move(*shortcuts));
            } else {
              log::warn("zidivar_lib", "global shortcut: {}; no system-wide chord this session", shortcuts.error());
            }
            // Which window is in front and how keystrokes go, each on a connection of its own.
            install_session_facilities();
            // Keys an earlier run bound to characters and could not put back (it was killed).
            inject::put_back_typing_keys(/*for_good=*/false);
            auto ready = setup_app(app, steps);
            // This program is running now, so the install an update replaced can go.
            updater::remove_previous_install();
            return ready;
          },
      .window_event = [](platform::App& app, platform::Window& window,
                         platform::WindowEvent& event) {
        if (tray::close_quits_without_tray(app, window, event)) return;
        on_window_event(app, window, event, [](StateRegistry& s) { settings::persist_settings(s); });
      },
      .run_event = [exit_steps](platform::App& app, platform::RunEvent event) { on_run_event(app, event, exit_steps); },
      .second_launch = on_second_launch,
      .global_shortcut_operation = global_shortcut_page_operation,
  };
  StartupEnvironment env;
  env.early_steps_done = true;
  const int code = run_startup(shell, state, std::move(handlers), env);
  // After an installed update, the new program replaces this one once the exit handling has run.
  updater::exec_pending_restart();
  end_process(code);
}

}  // namespace zidivar_lib
