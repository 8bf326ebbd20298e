/*
 * Brings the application up. setup_app walks a fixed sequence over one App and takes most of its
 * work from a SetupSteps table of callbacks, which default_setup_steps fills. The steps hand
 * results to each other through app.state() and through the LoadedSettings read early on, so their
 * order matters. A failed tray, window or chunk channel ends start-up with an error text, while a
 * refused shortcut or one of the other worker threads is logged and start-up goes on. Thread
 * bodies hold the App by reference, so it must outlive them.
 */
#include "app/setup.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/facts_sources.h"
#include "app/hooks.h"
#include "commands/notes_window.h"
#include "commands/shortcut_commands.h"
#include "audio/chunk.h"
#include "diag/diag.h"
#include "lib/app_handle.h"
#include "machine/trigger.h"
#include "history/commands.h"
#include "history/saver.h"
#include "machine/neighbours.h"
#include "failwin/window.h"
#include "notice/pending.h"
#include "stats/stats.h"
#include "lib/app_state.h"
#include "lib/build_identity.h"
#include "settings/global_shortcut.h"
#include "lib/io_error.h"
#include "lib/json_limits.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "app/persisted_state.h"
#include "sweep/staging_sweep.h"
#include "models/download.h"
#include "transcribe/transcriber.h"
#include "lib/threads.h"
#include "platform/desktop_session.h"
#include "platform/command_line.h"
#include "platform/paths.h"
#include "notices/notices.h"
#include "preview/engine.h"
#include "preview_download/preview_model.h"
#include "recordings/writer.h"
#include "redact/redact.h"
#include "route/route_commands.h"
#include "rorover/read.h"
#include "rorover/state.h"
#include "session_open/foreground.h"
#include "settings/file.h"
#include "app/window_events.h"
#include "passthrough/keeper.h"
#include "prompts/library.h"
#include "pill/commands.h"
#include "pill/update.h"
#include "settings/persist_seam.h"
#include "tray/events.h"
#include "tray/menu.h"
#include "tray/mics.h"
#include "tray/neighbours.h"
#include "updater/service.h"
#include "app/update_install.h"
#include "worker/chunk_worker.h"
#include "worker/polished.h"

namespace zidivar_lib {
namespace {

constexpr std::string_view target = "zidivar_lib";

// Reports an optional step that was left empty. Start-up goes on without it, so callers treat this
// as a skip and not as an error.
void not_built(std::string_view what) { log::debug(target, "set-up: {} is not part of this build yet", what); }

std::string error_text(const std::error_code& error) { return io_error_text(error); }

// Settings not loaded from a file yet: the values start-up registered.
LoadedSettings registry_settings(platform::App& app) {
  // Fills in just the three values the registry holds; the model, the history choice and the
  // first-run decision keep their LoadedSettings defaults. The window chord is taken from saved,
  // because registered is not set until show_window_shortcut has run.
  LoadedSettings loaded;
  StateRegistry& state = app.state();
  loaded.main_window_mode = state.state<settings::MainWindowModeState>().get();
  loaded.shortcut = state.state<settings::CurrentShortcut>().get();
  loaded.open_window_shortcut = state.state<settings::OpenWindowShortcut>().get().saved;
  return loaded;
}

// Makes the menu, checks the icon, creates the tray and then refreshes the microphones. An error
// from the menu or from the tray itself goes back to setup_app, which gives up start-up.
std::expected<void, std::string> build_tray(platform::App& app, const SetupSteps& steps) {
  platform::Menu menu;
  if (steps.build_tray_menu) {
    auto built = steps.build_tray_menu(app);
    if (!built) return std::unexpected(built.error());
    menu = std::move(*built);
  } else {
    not_built("the tray menu");
  }
  const shell_config::Icon& icon = app.config().default_window_icon;
  // steps.stop panics by default. The return after it keeps a tray from being made with an empty
  // icon when a caller's own stop comes back.
  if (icon.rgba.empty()) {
    steps.stop("the bundle icon is missing: the program has no default window icon for its tray");
    return std::unexpected("no default window icon");
  }
  // The tray keeps these callbacks after setup_app has returned, so the handlers are copied into
  // the closures instead of being reached through the steps reference. The copies are taken now:
  // changing steps later does not alter what the tray calls.
  platform::TrayOptions options{
      .id = "zidivar-tray",
      .icon = icon,
      .tooltip = "ZidiVar \u2014 Ready",
      .menu = std::move(menu),
      .on_menu_event = [&app, handler = steps.tray_menu_event](const std::string& item) {
        if (handler) handler(app, item);
      },
      .on_icon_event = [&app, handler = steps.tray_icon_event](const platform::TrayIconEvent& event) {
        if (handler) handler(app, event);
      },
      .left_click_opens_menu = true,
  };
  // The shell keeps the icon; others find it by its id.
  if (auto made = app.create_tray(std::move(options)); !made) return std::unexpected(made.error());
  // Needs the tray to exist already. The spawn step is passed along so that the refresh starts its
  // thread the same way as the other workers.
  if (steps.refresh_tray_mics) steps.refresh_tray_mics(app, steps.spawn);
  return {};
}

// Starts a named worker; answers the system's refusal.
std::expected<void, std::error_code> start(const SetupSteps& steps, std::string name, std::function<void()> body) {
  return steps.spawn(std::move(name), std::move(body));
}

// The maker runs on the calling thread and builds the Worker before any thread exists. started is
// called only once the spawn has succeeded, so a refused thread is not announced as running;
// refused is called in its place, also on the calling thread.
void start_worker(platform::App& app, const SetupSteps& steps, const WorkerMaker& maker, std::string_view name,
                  const std::function<void(const std::error_code&)>& refused) {
  if (!maker) return not_built(name);
  Worker worker = maker(app);
  if (auto started = start(steps, std::string(name), std::move(worker.body)); !started) return refused(started.error());
  if (worker.started) worker.started();
}

// Like start_worker, but for a body that needs nothing prepared. The body is copied into the
// thread's closure because steps may be gone while the thread still runs; app is held by
// reference.
void start_thread(platform::App& app, const SetupSteps& steps, const ThreadBody& body, std::string_view name,
                  const std::function<void(const std::error_code&)>& refused) {
  if (!body) return not_built(name);
  if (auto started = start(steps, std::string(name), [&app, body] { body(app); }); !started) refused(started.error());
}

// Creates the configured windows in order and stops at the first failure, leaving those already
// made in place. It needs the loaded settings, since the main window's mode decides how that
// window opens.
std::expected<void, std::string> create_windows(platform::App& app, const SetupSteps& steps,
                                                const LoadedSettings& loaded) {
  const std::vector<shell_config::WindowConfig> records = app.config().windows;
  const bool silent = silent_requested(steps.arguments());
  for (const shell_config::WindowConfig& record : records) {
    const bool main = record.label == "main";
    // Both special cases concern the main window alone. Any mode other than normal opens it
    // maximized, and --silent creates it hidden, so it can still be found by label and shown
    // later. The other windows follow their configured visibility.
    platform::App::WindowBuild build{
        .maximized = main && loaded.main_window_mode != settings::MainWindowMode::normal,
        .visible = record.visible && !(main && silent),
    };
    auto made = app.create_window(record, build);
    if (!made) return std::unexpected(made.error());
    if (record.label == "notes") fit_notes_window(app, **made);
  }
  return {};
}

// The delivery gate tells the pill, the notes window and the main window in
// front apart by the numbers the foreground layer reports.
void find_gate_windows(platform::App& app) {
  // Runs after create_windows, because app.window can only find windows that exist.
  session_open::OwnWindows own;
  for (auto [label, slot] : {std::pair{"overlay", &own.pill}, {"notes", &own.notes}, {"main", &own.main}}) {
    platform::Window* window = app.window(label);
    // A window that is absent or answers to another label is warned about, and its slot keeps its
    // initial value. A window without a native id leaves its slot alone too, but without a log
    // line.
    if (window == nullptr || window->label() != label) {
      log::warn(target, "no {} window to identify for the injection gate", label);
    } else if (auto id = window->native_id()) {
      *slot = *id;
    }
  }
  // The failure card is optional here: its absence is not logged, unlike that of the three windows
  // above.
  if (platform::Window* card = app.window("failure")) {
    if (auto id = card->native_id()) own.recovery = *id;
  }
  session_open::set_own_windows(own);
}

// Picks the notes folder on the calling thread and sweeps it on its own thread. A stored folder
// wins; otherwise it is notes inside the data folder, and with neither there is no sweep.
void notes_vault_sweep(platform::App& app, const SetupSteps& steps, bool data_unavailable) {
  const std::optional<std::string> stored = app.state().state<rorover::NotesDir>().get();
  std::optional<std::filesystem::path> folder;
  // A stored value that is empty or only whitespace counts as no choice: " \t" leads to the
  // default folder. One other character is enough to make it a name, and the path is then used
  // exactly as stored, outer spaces included.
  const bool named = stored && std::ranges::any_of(*stored, [](char c) {
                       return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v';
                     });
  if (named) {
    folder = std::filesystem::path(*stored);
  } else if (!data_unavailable) {
    if (auto data = steps.data_dir()) folder = *data / "notes";
  }
  if (!folder) return;
  // load_vault stays empty when the step is empty, so the sweep can tell that there is nothing to
  // call; wrapping an empty function would hide that.
  VaultSweepSteps sweep{.data_dir = steps.data_dir, .load_vault = {}};
  if (steps.load_vault) {
    sweep.load_vault = [&app, load = steps.load_vault](const std::filesystem::path& notes) { load(app, notes); };
  }
  // The folder and the sweep steps are locals of this call, so the body takes copies.
  // DiskLeftovers is the same state object the data folder sweep in setup_app was given.
  auto body = [&app, folder = *folder, sweep] { startup_disk_sweep(app.state().state<DiskLeftovers>(), folder, sweep); };
  if (auto started = start(steps, "zidivar-vault-sweep", std::move(body)); !started) {
    log::warn(target, "startup sweep (notes vault): not run \u2014 thread spawn failed: {}", error_text(started.error()));
  }
}

// Splits the channel: the sender goes into the state for the dictation sessions, the receiver to
// the one worker. The sender is registered before the thread starts and stays registered even when
// no worker is given.
std::expected<void, std::string> chunk_channel(platform::App& app, const SetupSteps& steps) {
  auto [sender, receiver] = audio::make_chunk_channel();
  app.state().manage_late<audio::ChunkChannel>(std::move(sender));
  if (!steps.chunk_worker) {
    not_built("zidivar-chunk-stt");
    return {};
  }
  // std::function needs a copyable callable, so the receiver sits behind a shared pointer and each
  // copy of the body refers to the same one.
  auto kept = std::make_shared<audio::Receiver<audio::Chunk>>(std::move(receiver));
  auto body = [&app, worker = steps.chunk_worker, kept] { worker(app, kept); };
  if (auto started = start(steps, "zidivar-chunk-stt", std::move(body)); !started) {
    // Unlike the other workers, this one is required: its refusal calls stop, and the returned
    // error ends setup_app.
    steps.stop("failed to spawn chunk-stt worker");
    return std::unexpected("failed to spawn chunk-stt worker");
  }
  return {};
}

// Tries the saved chord, then the default, and records the one that took. With neither registered,
// start-up continues and CurrentShortcut keeps the value it already had.
void dictation_shortcut(platform::App& app, const SetupSteps& steps, const std::string& saved) {
  const std::string fallback(settings::default_shortcut);
  auto attempt = [&](const std::string& chord) -> std::expected<void, ShortcutRefusal> {
    // The false marks the chord as not invalid: without a facility nothing is known against it, so
    // it must not be treated as unusable.
    if (!steps.register_shortcut) return std::unexpected(ShortcutRefusal{false, "no global-shortcut facility"});
    return steps.register_shortcut(app, chord);
  };
  auto try_chord = [&](const std::string& chord) { return attempt(chord).has_value(); };
  const auto saved_attempt = attempt(saved);
  // An empty or unparsable chord is nothing to keep: the fallback replaces it on disk.
  const bool saved_unusable = !saved_attempt && saved_attempt.error().invalid;
  std::optional<std::string> registered;
  if (saved_attempt) {
    log::info(target, "registered global shortcut: {}", at_most(saved));
    // When the saved chord is the default itself, a refusal goes straight to the unavailable
    // message, since a second attempt would only repeat the first.
    registered = saved;
  } else if (saved != fallback) {
    log::warn(target, "could not register saved shortcut '{}' \u2014 falling back to '{}'", at_most(saved), fallback);
    if (try_chord(fallback)) {
      log::info(target, "registered global shortcut: {} (fallback)", fallback);
      registered = fallback;
    }
  }
  if (registered) {
    app.state().state<settings::CurrentShortcut>().set(*registered);
    // A chord taken only for now stays the user's choice on disk, to be
    // tried again at the next start.
    if (*registered != saved && !saved_unusable) {
      // The state must be registered before it can be fetched, and it is registered in this case
      // only. Readers elsewhere therefore have to allow for its absence.
      app.state().manage_late<settings::ShortcutKeptForFile>();
      app.state().state<settings::ShortcutKeptForFile>().set(saved);
    }
  } else {
    const std::string why = fmt::format(
        "could not register either the saved shortcut '{}' or the default '{}' \u2014 global trigger is "
        "unavailable this session",
        at_most(saved), fallback);
    log::warn(target, "global shortcut unavailable this session: {}", why);
  }
  // Called in both outcomes; an empty optional tells the display that no chord is active.
  if (steps.show_shortcut_status) steps.show_shortcut_status(app, registered);
}

// This chord is optional, so there is no fallback: an absent, invalid or refused one leaves
// registered empty, and start-up goes on.
void show_window_shortcut(platform::App& app, const SetupSteps& steps, const std::optional<std::string>& chord) {
  std::optional<std::string> registered;
  if (chord) {
    auto done = steps.register_shortcut ? steps.register_shortcut(app, *chord)
                                        : std::unexpected(ShortcutRefusal{false, "no global-shortcut facility"});
    if (done) {
      log::info(target, "registered the show-window shortcut: {}", at_most(*chord));
      registered = *chord;
    } else if (done.error().invalid) {
      log::warn(target, "saved show-window shortcut is not valid ({}); ignoring it",
                invalid_shortcut_text(*chord, done.error().message));
    } else {
      log::warn(target,
                "could not register the optional show-window shortcut '{}' ({}) \u2014 the tray icon still opens "
                "ZidiVar",
                at_most(*chord), at_most(done.error().message));
    }
  }
  // Written even when nothing was registered, which clears an older value. Only registered
  // changes; saved keeps the user's chord, so a refusal does not lose the choice.
  app.state().state<settings::OpenWindowShortcut>().with(
      [&](settings::OpenWindowChords& chords) { chords.registered = registered; });
}

// Names only the decisions that first_run logs. The two it handles otherwise, first_run and
// not_first_run, fall to the empty text.
std::string_view decision_name(FirstRunDecision decision) {
  switch (decision) {
    case FirstRunDecision::profile_not_read: return "ProfileNotRead";
    case FirstRunDecision::dev_build: return "DevBuild";
    case FirstRunDecision::unsupported: return "Unsupported";
    default: return "";
  }
}

// Only the first_run decision starts the registration thread. not_first_run returns silently, and
// the remaining decisions just log why launch at login was left off.
void first_run(platform::App& app, const SetupSteps& steps, FirstRunDecision decision) {
  if (decision == FirstRunDecision::not_first_run) return;
  if (decision != FirstRunDecision::first_run) {
    log::info(target, "launch_at_login: profile not stored, left off without registering ({})",
              decision_name(decision));
    return;
  }
  // The reference captures are sound because start_thread calls this handler, if at all, before it
  // returns. The note repeats the failure in the state for display, where a step for that is
  // given.
  start_thread(app, steps, steps.first_run_launch_at_login, "autostart-first-run", [&](const std::error_code& e) {
    log::warn(target, "launch_at_login: could not start the first-run registration ({}); left off", error_text(e));
    if (steps.set_first_run_note) {
      steps.set_first_run_note(app, fmt::format("could not start the registration ({})", error_text(e)));
    }
  });
}

}  // namespace

// Fills the table with the program's real functions. A step not assigned here keeps its initial
// value from SetupSteps, and setup_app passes over the optional ones that are empty.
SetupSteps default_setup_steps() {
  SetupSteps steps;
  steps.mark_main_thread = mark_main_thread;
  steps.install_dictation_trigger = [] { set_dictation_trigger(&machine::trigger_dictation); };
  steps.install_home_navigator = install_home_navigator;
  steps.install_tray_neighbours = install_tray_neighbours;
  steps.install_notice_hooks = install_notice_hooks;
  steps.install_transcription = worker::install_polished_transcription;
  steps.data_dir = platform::data_dir_from_environment;
  steps.keep_log_salt = redact::keep_log_salt;
  steps.start_diagnostic_log = diag::start_diagnostic_log;
  steps.write_facts_block = [](platform::App& app) {
    diag::write_facts_block(app.state(), model_facts_sources(app.state()));
  };
  // Drops what spawn_thread returns on success: callers learn only whether the thread started or
  // which error refused it.
  steps.spawn = [](std::string name, std::function<void()> body) -> std::expected<void, std::error_code> {
    auto started = spawn_thread(std::move(name), std::move(body));
    if (!started) return std::unexpected(started.error());
    return {};
  };
  steps.stop = [](std::string_view message) { panic(message); };
  steps.arguments = platform::command_line_arguments;
  steps.build_tray_menu = tray::build_tray_menu;
  steps.tray_menu_event = tray::handle_tray_menu_event;
  steps.tray_icon_event = tray::handle_tray_icon_event;
  // Starts from the system's refresh and replaces just its spawn, so the thread comes from the
  // function setup_app was given.
  steps.refresh_tray_mics = [](platform::App& app, const auto& spawn) {
    tray::MicRefresh refresh = tray::system_mic_refresh();
    refresh.spawn = spawn;
    tray::refresh_tray_mics(app.state(), refresh);
  };
  steps.refresh_tray_menu = [](platform::App& app) {
    // From here on every writer's rebuild reaches this tray.
    tray::install_menu_refresher(app);
    // The tray was built before the settings and the history were loaded, so its menu is rebuilt
    // once at this point to show them.
    tray::refresh_tray_menu(app);
  };
  steps.recordings_writer = [](platform::App& app) { return recordings::make_recordings_writer(app.state()); };
  steps.history_saver = [](platform::App& app) { return history::make_history_saver(app.state()); };
  steps.chunk_worker = worker::run_chunk_worker;
  steps.pill_hittest_loop = passthrough::pill_hittest_loop;
  steps.load_history = [](platform::App& app, bool persist) { history::load_history_step(app.state(), persist); };
  // The sweep thread names the folder it swept; the read resolves it afresh,
  // so a folder changed meanwhile is the one listed.
  steps.load_vault = [](platform::App& app, const std::filesystem::path&) {
    rorover::load_vault_into_cache(app.state());
  };
  steps.validate_prompt_library = prompts::stored_prompts_pass;
  // The prompt check is copied into this closure, so it has to be assigned first. Replacing
  // steps.validate_prompt_library afterwards does not change what this loader uses.
  steps.load_persisted_state = [validate_prompts = steps.validate_prompt_library](platform::App& app) {
    settings::install_settings_saver(app.state());
    const PersistedState read = load_persisted_state(
        app.state(), settings::settings_path(),
        {.load_stats = [](StateRegistry& state) { stats::load_stats(state.state<settings::StatsState>()); },
         .validate_prompt_library = validate_prompts});
    LoadedSettings loaded;
    loaded.model = read.record.model;
    loaded.persist_history = read.record.persist_history;
    loaded.main_window_mode = read.record.main_window_mode;
    loaded.shortcut = read.record.shortcut;
    loaded.open_window_shortcut = read.record.open_window_shortcut;
    // stored_choice becomes not_first_run, which makes first_run return at once. The other two end
    // there as a log line without any registration.
    switch (read.first_run) {
      case AutostartFirstRun::profile_not_read: loaded.first_run = FirstRunDecision::profile_not_read; break;
      case AutostartFirstRun::unsupported: loaded.first_run = FirstRunDecision::unsupported; break;
      case AutostartFirstRun::stored_choice: loaded.first_run = FirstRunDecision::not_first_run; break;
    }
    return loaded;
  };
  steps.register_shortcut = [](platform::App& app, const std::string& chord) {
    return register_shortcut(app.state(), chord);
  };
  steps.show_shortcut_status = [](platform::App& app, const std::optional<std::string>& registered) {
    commands::show_dictation_keys(app.state(), registered);
  };
  return steps;
}

void install_notice_hooks() {
  history::set_notice_hooks({
      // A deleted row takes its notice with it, wherever the notice shows.
      .clear_notice_for_row =
          [](StateRegistry& state, std::string_view row) {
            // The history knows only the registry, so the hook finds the App through the AppHandle
            // that setup_app registers. Before that the hook does nothing.
            if (const AppHandle* handle = state.try_state<AppHandle>()) notice::clear_notice_for_row(*handle->app, row);
          },
      .reconcile_failure_window =
          [](StateRegistry& state) {
            if (const AppHandle* handle = state.try_state<AppHandle>())
              failwin::reconcile_failure_window(*handle->app, true);
          },
  });
  // The machine hides the card when it leaves idle and reconsiders it when a
  // session has ended; the latter under the start gate.
  machine::Neighbours n = *machine::neighbours();
  n.reconcile_failure_window = [](platform::App& app, bool hide_only) {
    if (hide_only) return failwin::reconcile_failure_window(app, true);
    failwin::reconsider_failure_window(app);
  };
  // Live captions: the model check at each dictation start and the caption worker.
  n.preview_model_installed = [](platform::App& app) {
    const auto* host = app.state().try_state<transcribe::ModelHostState>();
    // Answers false while no model host is registered, so captions count as not installed instead
    // of failing the lookup.
    return host && preview::preview_model_present(*host->host);
  };
  n.preview_engine = &preview::preview_engine;
  machine::install_neighbours(std::move(n));
  notices::set_live_caption_offered([] {
    // Read afresh at each question; a manifest that does not parse counts as no offer.
    const auto manifest = preview_download::parse_preview_manifest();
    return manifest && manifest->status == preview_download::PreviewStatus::available;
  });
}

void install_home_navigator() {
  // Presses arrive on the shortcut thread; the route path posts its window work.
  set_home_navigator([](platform::App& app) { route::navigate_to_route(app, route::Route::home); });
}

void install_tray_neighbours() {
  tray::set_tray_neighbours({
      .offered_version = [](platform::App& app) { return app.state().state<updater::UpdaterService>().offered_version(); },
      .apply_pill_pinned = [](platform::App& app, bool pinned) { (void)pill::apply_pill_pinned(app, pinned); },
      .reset_pill_to_default_spot = &pill::reset_pill_to_default_spot,
      // The quick note brings the window forward as it is: no request.
      .open_notes_window = [](platform::App& app) { return commands::open_notes_window(app, std::nullopt); },
      .record_main_window_mode =
          [](platform::App& app) {
            record_main_window_mode(app, [](StateRegistry& s) { settings::persist_settings(s); });
          },
  });
}

// Matches a whole argument exactly: --silent=1 or --Silent does not count.
bool silent_requested(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments, "--silent") != arguments.end();
}

// Shrinks the notes window to the monitor's work area and does not enlarge it. Any reading that
// fails leaves the configured size, with a warning, and window creation goes on.
void fit_notes_window(platform::App& app, platform::Window& window) {
  std::optional<platform::Monitor> monitor;
  // The answer has two layers: the query can fail, or succeed without a monitor. Both cases fall
  // through to the primary monitor.
  if (auto current = window.current_monitor(); current && *current) monitor = **current;
  if (!monitor) {
    if (auto primary = app.primary_monitor(); primary && *primary) monitor = **primary;
  }
  if (!monitor) {
    log::warn(target, "note window: no monitor to fit it to; keeping its configured size");
    return;
  }
  auto size = window.outer_size();
  if (!size) {
    log::warn(target, "note window: could not read its size {}", redact::tag(size.error()));
    return;
  }
  const platform::Size area = monitor->work_size;
  // An area with a zero side says nothing useful about the screen, and fitting to it would shrink
  // the window to nothing.
  if (area.width == 0 || area.height == 0) return;
  if (area.width >= size->width && area.height >= size->height) return;
  // Each side is limited separately: a 900 by 800 window on a 1366 by 728 area becomes 900 by 728.
  // A window that already fits has returned above and is not moved.
  const platform::Size fitted{std::min(area.width, size->width), std::min(area.height, size->height)};
  if (auto set = window.set_size(fitted); !set) {
    log::warn(target, "note window: could not shrink it to the screen {}", redact::tag(set.error()));
    return;
  }
  if (auto centred = window.center(); !centred) {
    log::warn(target, "note window: could not centre it after fitting {}", redact::tag(centred.error()));
  }
}

// Runs on the thread that is to own the windows, as its first step marks the caller. Some steps
// are called without a check and must be filled: mark_main_thread, data_dir, write_facts_block,
// spawn, stop and arguments, plus the two log steps when there is a data folder.
std::expected<void, std::string> setup_app(platform::App& app, const SetupSteps& steps) {
  // 1. Which thread may touch windows directly; the commands' way to the application.
  steps.mark_main_thread();
  // Registered ahead of the hooks, which look it up to get from the registry to the App.
  app.state().manage_late<AppHandle>(app);
  if (steps.install_dictation_trigger) steps.install_dictation_trigger();
  if (steps.install_home_navigator) steps.install_home_navigator();
  if (steps.install_tray_neighbours) steps.install_tray_neighbours();
  install_update_neighbours();
  if (steps.install_notice_hooks) steps.install_notice_hooks();
  if (steps.install_transcription) steps.install_transcription();

  // 2. Salt and diagnostic log, when there is a data folder to keep them in.
  if (auto data = steps.data_dir()) {
    steps.keep_log_salt(*data);
    steps.start_diagnostic_log(*data);
  }

  // 3. What the log reader needs to know about this platform.
  const BuildIdentity& build = build_identity();
  log::info(target, "platform: os={} arch={}", build.platform, build.arch);
  if (platform::desktop_session_from_environment().wayland) {
    log::info(target,
              "linux: a Wayland session: typing into other programs uses the compositor's virtual keyboard where it "
              "offers one; where nothing can reach them, the transcript remains recoverable from History.");
  } else {
    log::info(target,
              "linux: typing into other programs uses the X11 test extension, which asks for no permission; where it "
              "cannot reach them (Wayland), the transcript remains recoverable from History.");
  }

  // 4. The tray.
  if (auto tray = build_tray(app, steps); !tray) return tray;

  // 5. Settings, statistics, prompts.
  const LoadedSettings loaded = steps.load_persisted_state ? steps.load_persisted_state(app) : registry_settings(app);
  if (!steps.load_persisted_state) not_built("the settings load");

  // 6. The speech model loads on its own thread.
  if (steps.start_model_load) {
    steps.start_model_load(app, loaded.model);
  } else {
    not_built("zidivar-model-load");
  }

  // 7. Which build and which settings the diagnostic log comes from.
  steps.write_facts_block(app);

  // 8. Leftovers of interrupted writes in the data folder.
  const std::optional<std::filesystem::path> data = steps.data_dir();
  const bool data_unavailable = !data;
  // Runs before the recordings writer and the history saver exist, so a partial file found here is
  // not one they are writing in this run.
  if (data) startup_data_sweep(app.state().state<DiskLeftovers>(), *data);
  // What a model download killed half-way left; no download has started yet.
  if (data) models::sweep_download_staging(*data / transcribe::models_folder_name);

  // 9, 10. The writers that keep disk work off the dictation path.
  start_worker(app, steps, steps.recordings_writer, "zidivar-recordings", [](const std::error_code& e) {
    log::error("zidivar_lib::recordings",
               "recordings: no writer thread ({}) \u2014 dictation audio will not be saved this run", error_text(e));
  });
  start_worker(app, steps, steps.history_saver, "history-saver", [](const std::error_code& e) {
    log::warn("zidivar_lib::history", "history: saver thread failed to spawn ({}); saves stay synchronous",
              error_text(e));
  });

  // 11, 12. History, then the tray menu that shows some of it.
  if (steps.load_history) {
    steps.load_history(app, loaded.persist_history);
  } else {
    not_built("the history load");
  }
  // Comes after the history load, because the menu takes part of its content from there.
  if (steps.refresh_tray_menu) steps.refresh_tray_menu(app);

  // 13, 14. Every window, then the ones the delivery gate tells apart.
  if (auto windows = create_windows(app, steps, loaded); !windows) return windows;
  find_gate_windows(app);

  // 15, 16. Workers of the delivery and the pill.
  start_thread(app, steps, steps.delivery_activity_watcher, "zidivar-delivery-activity", [](const std::error_code& e) {
    log::error("zidivar_lib::verdict", "could not spawn the delivery-activity announcer ({})", error_text(e));
  });
  if (steps.pill_hittest_loop) log::info("zidivar_lib::passthrough", "the pill hit-test keeper is starting");
  start_thread(app, steps, steps.pill_hittest_loop, "zidivar-pill-hittest", [](const std::error_code& e) {
    log::warn("zidivar_lib::passthrough",
              "could not start the pill's hit-test keeper ({}) \u2014 the pill window will keep blocking clicks "
              "across its whole rectangle",
              error_text(e));
  });

  // 17. The notes vault's leftovers, off the main thread.
  notes_vault_sweep(app, steps, data_unavailable);

  // 18. The channel every dictation session sends its chunks through.
  if (auto chunks = chunk_channel(app, steps); !chunks) return chunks;

  // 19, 20. The global shortcuts.
  dictation_shortcut(app, steps, loaded.shortcut);
  show_window_shortcut(app, steps, loaded.open_window_shortcut);

  // 21 - 23. Once-per-launch tasks of the updater.
  log::info("zidivar_lib::packaged", "install: direct");
  // The user's setting governs only the check at launch; the cache tidy below runs either way.
  if (app.state().state<UpdateAutoCheck>().load()) {
    if (steps.launch_update_check) {
      steps.launch_update_check(app);
    } else {
      not_built("the launch-time update check");
    }
  }
  start_thread(app, steps, steps.update_cache_tidy, "zidivar-update-cache-tidy", [](const std::error_code& e) {
    log::warn("zidivar_lib::updater", "update cache: the launch tidy did not start ({})",
              io_error_kind_name(io_error_kind(e)));
  });

  // 24. Launch at login, on the first run only.
  first_run(app, steps, loaded.first_run);

  // Nothing the program reaches through a hook may be left empty.
  report_empty_hooks(steps);
  return {};
}

}  // namespace zidivar_lib
