/*
 * Runs setup_app against a fake app and checks the order of its steps, the threads it asks for and
 * what it does when a step is refused. Recorder supplies the steps as callables that write down
 * their names, and its sets of refused threads and chords steer the failures. A test adjusts the
 * Recorder, calls run() or failure(), then reads the recorded lists, the managed state and the
 * captured log. Thread bodies are not executed, so the results do not depend on timing.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "audio/chunk.h"
#include "lib/app_state.h"
#include "app/startup.h"
#include "platform/fake_app.h"
#include "platform/log_capture.h"
#include "redact/redact.h"
#include "rorover/state.h"
#include "settings/state.h"
#include "shell_config/shell_config.h"
#include "updater/service.h"

namespace zidivar_lib {
namespace {

using platform::Monitor;
using platform::Size;
using zidivar_test::FakeApp;
using zidivar_test::LogCapture;

// A set-up whose every step only writes its name down, so the order, the
// thread names and the branches can be read back.
struct Recorder {
  // Declared before app, which is built from it. The steps capture this, so a Recorder must stay
  // where it was constructed and not be copied or moved.
  StateRegistry state;
  FakeApp app{state};
  std::vector<std::string> steps_taken;
  std::vector<std::string> threads;
  // Names put here before run() make spawn fail for that thread.
  std::set<std::string> refused_threads;
  std::vector<std::string> stops;
  std::vector<std::string> chords_tried;
  std::set<std::string> refused_chords;
  std::set<std::string> invalid_chords;
  // One entry for each time the shortcut status is shown; an empty entry means that no chord is
  // registered.
  std::vector<std::optional<std::string>> statuses;
  std::optional<std::filesystem::path> data = std::filesystem::path("/nonexistent-zidivar-data");
  std::vector<std::string> arguments = {"/usr/bin/zidivar"};
  LoadedSettings loaded;
  SetupSteps steps;

  Recorder() {
    register_startup_state(state, updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                             "updates.example.test", "https://example.test/download",
                                                             0)
                                      .value());
    app.mutable_config().windows = shell_config::window_records();
    app.mutable_config().default_window_icon = shell_config::default_window_icon();
    // Clears the fake's tray error so the tray can be built; the test for a refusing tray sets it
    // again.
    app.tray_error.reset();
    LogCapture::active();
    LogCapture::clear();
    // The returned callable takes whatever arguments it is given and ignores them, so one helper
    // fits steps with different signatures.
    auto note = [this](std::string name) { return [this, name](auto&&...) { steps_taken.push_back(name); }; };
    steps.mark_main_thread = note("main thread");
    // Recorded on each call, because set-up asks for the folder more than once and the expected
    // order counts each request.
    steps.data_dir = [this] {
      steps_taken.push_back("data folder");
      return data;
    };
    // Window creation goes into the same list as the steps, so its place among them can be
    // checked.
    app.on_create = [this](const std::string& label) { steps_taken.push_back("window " + label); };
    steps.keep_log_salt = note("log salt");
    steps.start_diagnostic_log = note("diagnostic log");
    steps.write_facts_block = note("facts block");
    // The thread body is dropped, never run. The name is recorded before the refusal is decided,
    // so threads lists the attempts, including the ones that failed.
    steps.spawn = [this](std::string name, std::function<void()>) -> std::expected<void, std::error_code> {
      threads.push_back(name);
      steps_taken.push_back("thread " + name);
      if (refused_threads.contains(name)) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
      return {};
    };
    // Only records the message and returns, so a test can see that set-up also gives up with an
    // error afterwards.
    steps.stop = [this](std::string_view message) { stops.emplace_back(message); };
    steps.arguments = [this] { return arguments; };
    steps.build_tray_menu = [this](platform::App&) -> std::expected<platform::Menu, std::string> {
      steps_taken.push_back("tray menu");
      return platform::Menu{};
    };
    steps.refresh_tray_mics = note("tray mics");
    steps.refresh_tray_menu = note("tray menu refresh");
    steps.load_persisted_state = [this](platform::App&) {
      steps_taken.push_back("settings");
      return loaded;
    };
    steps.start_model_load = note("model load");
    steps.recordings_writer = [this](platform::App&) {
      // started notes a name of its own, which shows whether set-up calls it and that it does so
      // after the spawn was accepted.
      return Worker{.body = [] {}, .started = [this] { steps_taken.push_back("recordings stored"); }};
    };
    steps.history_saver = [this](platform::App&) {
      return Worker{.body = [] {}, .started = [this] { steps_taken.push_back("saver registered"); }};
    };
    // Two different names show which value of keep the loaded settings led to.
    steps.load_history = [this](platform::App&, bool keep) { steps_taken.push_back(keep ? "history" : "no history"); };
    // These workers do nothing but are not left empty: an empty step is skipped, and its thread
    // would then be missing from the recorded names.
    steps.delivery_activity_watcher = [](platform::App&) {};
    steps.pill_hittest_loop = [](platform::App&) {};
    steps.chunk_worker = [](platform::App&, auto) {};
    steps.register_shortcut = [this](platform::App&,
                                     const std::string& chord) -> std::expected<void, ShortcutRefusal> {
      chords_tried.push_back(chord);
      steps_taken.push_back("shortcut " + chord);
      // Invalid is looked at before refused. The flag in ShortcutRefusal tells the two apart: true
      // for a chord that cannot be parsed, false for one that is already taken.
      if (invalid_chords.contains(chord)) return std::unexpected(ShortcutRefusal{true, "unknown key"});
      if (refused_chords.contains(chord)) return std::unexpected(ShortcutRefusal{false, "already taken"});
      return {};
    };
    steps.show_shortcut_status = [this](platform::App&, const std::optional<std::string>& chord) {
      statuses.push_back(chord);
    };
    steps.launch_update_check = note("update check");
    steps.update_cache_tidy = [](platform::App&) {};
    steps.first_run_launch_at_login = [](platform::App&) {};
    steps.set_first_run_note = [this](platform::App&, std::string text) { steps_taken.push_back("note " + text); };
  }

  std::expected<void, std::string> run() { return setup_app(app, steps); }
  // Answers true when no log capture is active, so log expectations count only in builds where the
  // log can be read.
  bool logged(const std::string& text) const { return !LogCapture::active() || LogCapture::contains(text); }
  // Runs the set-up and gives its error text, or an empty string if it succeeded.
  std::string failure() {
    auto done = run();
    return done ? "" : done.error();
  }
  bool took(const std::string& step) const { return std::ranges::find(steps_taken, step) != steps_taken.end(); }
};

TEST(SetupHook, RunsEveryStepInOrderAndNamesItsThreads) {
  Recorder r;
  // Needed for the last thread in the list: autostart-first-run is asked for only on a first run.
  r.loaded.first_run = FirstRunDecision::first_run;
  ASSERT_TRUE(r.run());
  const std::vector<std::string> expected = {
      "main thread",
      "data folder",
      "log salt",
      "diagnostic log",
      "tray menu",
      "tray mics",
      "settings",
      "model load",
      "facts block",
      "data folder",  // the leftovers sweep
      "thread zidivar-recordings",
      "recordings stored",
      "thread history-saver",
      "saver registered",
      "history",
      "tray menu refresh",
      "window main",
      "window help",
      "window notes",
      "window overlay",
      "window failure",
      "thread zidivar-delivery-activity",
      "thread zidivar-pill-hittest",
      "data folder",  // where the notes vault's sweep looks
      "thread zidivar-vault-sweep",
      "thread zidivar-chunk-stt",
      "shortcut " + std::string(settings::default_shortcut),
      "update check",
      "thread zidivar-update-cache-tidy",
      "thread autostart-first-run",
  };
  // Compares the whole sequence, so a step that is added, dropped or moved in setup_app has to be
  // changed here too. Among other things it holds the log salt before the diagnostic log, the
  // settings before the model load, and the history before the windows.
  EXPECT_EQ(r.steps_taken, expected);
  EXPECT_EQ(r.app.created, (std::vector<std::string>{"main", "help", "notes", "overlay", "failure"}));
  ASSERT_TRUE(r.app.built_tray);
  EXPECT_EQ(r.app.built_tray->id, "zidivar-tray");
  EXPECT_EQ(r.app.built_tray->tooltip, "ZidiVar \u2014 Ready");
  // The chunk channel must be in the managed state after set-up, even though the chunk worker's
  // body did not run.
  EXPECT_NE(r.state.try_state<audio::ChunkChannel>(), nullptr);
  EXPECT_TRUE(r.stops.empty());
}

TEST(SetupHook, EmptyNeighboursAreSkippedAndTheWindowsStillOpen) {
  Recorder r;
  // Starts from the program's own defaults and replaces just the steps that would reach outside
  // the test, such as the data folder and the threads.
  SetupSteps steps = default_setup_steps();
  steps.mark_main_thread = r.steps.mark_main_thread;
  steps.data_dir = [] { return std::optional<std::filesystem::path>(); };
  steps.write_facts_block = r.steps.write_facts_block;
  steps.spawn = r.steps.spawn;
  steps.arguments = r.steps.arguments;
  // The history's own workers are built; this case is about the neighbours that are not.
  EXPECT_TRUE(steps.recordings_writer && steps.history_saver && steps.load_history && steps.chunk_worker);
  steps.recordings_writer = {};
  steps.history_saver = {};
  steps.load_history = {};
  steps.chunk_worker = {};
  ASSERT_TRUE(setup_app(r.app, steps));
  // The windows do not depend on the steps left empty, so all five are still created.
  EXPECT_EQ(r.app.created.size(), 5u);
  // Only the hook's own workers run (the tray's microphone listing); no data
  // folder, so no vault sweep either.
  EXPECT_EQ(r.threads, std::vector<std::string>{"zidivar-tray-mics"});
  EXPECT_NE(r.state.try_state<audio::ChunkChannel>(), nullptr);
  // A session without a global shortcut is allowed; it is logged and set-up still succeeds.
  EXPECT_TRUE(r.logged("global shortcut unavailable this session"));
}

// The automatic mode opens maximized, like the explicit one. Only an argument that is exactly
// --silent hides the window, wherever it stands, even first; other case, a value, a single dash or
// a leading space do not count.
TEST(SetupHook, MainWindowFollowsTheSavedModeAndTheSilentFlag) {
  struct Case {
    settings::MainWindowMode mode;
    std::vector<std::string> arguments;
    bool maximized;
    bool visible;
  };
  using enum settings::MainWindowMode;
  const std::vector<Case> cases = {
      {auto_, {"zidivar"}, true, true},
      {maximized, {"zidivar"}, true, true},
      {normal, {"zidivar"}, false, true},
      {normal, {"zidivar", "--other", "--silent"}, false, false},
      {auto_, {"--silent"}, true, false},
      {auto_, {"zidivar", "--SILENT", "--silent=1", "-silent", " --silent"}, true, true},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.loaded.main_window_mode = c.mode;
    r.arguments = c.arguments;
    ASSERT_TRUE(r.run());
    // The cast reaches the fake's recorded flags, and a null result would mean that main was not
    // created.
    auto* main = dynamic_cast<zidivar_test::FakeWindow*>(r.app.window("main"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->maximized, c.maximized) << c.arguments.back();
    EXPECT_EQ(main->visible, c.visible) << c.arguments.back();
    // The other four windows start hidden whatever the mode or the arguments.
    for (std::string_view other : {"help", "notes", "overlay", "failure"}) {
      EXPECT_FALSE(dynamic_cast<zidivar_test::FakeWindow*>(r.app.window(other))->visible) << other;
    }
  }
}

// The configured size is 920 by 680, and each side is cut to the work area separately: 1280 by 600
// gives 920 by 600, and 800 by 2000 gives 800 by 680. An area of 0 by 0 counts as unknown and
// leaves the size alone. The primary monitor is used when the window reports none.
TEST(SetupHook, NotesWindowIsFittedToItsMonitorsWorkArea) {
  struct Case {
    std::optional<Size> current_area;  // nothing: the window reports no monitor
    std::optional<Size> primary_area;
    Size expected;
    bool centred_again;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {Size{1280, 600}, {}, {920, 600}, true, ""},
      {Size{1920, 1080}, {}, {920, 680}, false, ""},
      {Size{0, 0}, {}, {920, 680}, false, ""},
      {Size{800, 2000}, {}, {800, 680}, true, ""},
      {{}, Size{1280, 600}, {920, 600}, true, ""},
      {{}, {}, {920, 680}, false, "note window: no monitor to fit it to; keeping its configured size"},
  };
  for (const Case& c : cases) {
    Recorder r;
    if (c.current_area) r.app.monitor_for_new_windows = Monitor{.work_size = *c.current_area};
    if (c.primary_area) r.app.primary = Monitor{.work_size = *c.primary_area};
    ASSERT_TRUE(r.run());
    auto* notes = dynamic_cast<zidivar_test::FakeWindow*>(r.app.window("notes"));
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->size, c.expected);
    // Centring is repeated only after a shrink, since a window that kept its size needs no new
    // position.
    EXPECT_EQ(std::ranges::count(notes->calls, "center"), c.centred_again ? 1 : 0);
    if (!c.warning.empty()) EXPECT_TRUE(r.logged(c.warning));
  }
}

// Calls fit_notes_window directly. Its three window calls depend on each other in turn, so failing
// one at a time shows which warning belongs to which. The window's own error text reaches the log
// only in the form redact::tag gives it.
TEST(SetupHook, NotesWindowFitFailuresAreWarningsWithTaggedErrors) {
  struct Case {
    std::string failing;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"outer_size", "note window: could not read its size " + redact::tag("outer_size refused")},
      {"set_size", "note window: could not shrink it to the screen " + redact::tag("set_size refused")},
      {"center", "note window: could not centre it after fitting " + redact::tag("center refused")},
  };
  for (const Case& c : cases) {
    StateRegistry state;
    FakeApp app(state);
    auto& notes = app.add_window("notes");
    notes.size = {920, 680};
    // 600 is less than the height of 680, so a shrink is needed; without it set_size and center
    // would not be reached.
    notes.monitor = Monitor{.work_size = {1280, 600}};
    notes.failing.insert(c.failing);
    LogCapture::active();
    LogCapture::clear();
    fit_notes_window(app, notes);
    if (LogCapture::active()) EXPECT_TRUE(LogCapture::contains(c.warning)) << c.failing;
  }
}

// Each block breaks one part of the set-up and checks both the error text and how far the set-up
// got before it ended.
TEST(SetupHook, TrayOrWindowThatCannotBeBuiltFailsTheSetUp) {
  {
    Recorder r;
    r.app.tray_error = "no status area";
    EXPECT_EQ(r.failure(), "no status area");
    // The tray comes before the settings and the windows, so a tray that fails leaves both
    // untouched.
    EXPECT_TRUE(r.app.created.empty());
    EXPECT_FALSE(r.took("settings"));
  }
  {
    Recorder r;
    r.steps.build_tray_menu = [](platform::App&) -> std::expected<platform::Menu, std::string> {
      return std::unexpected("menu refused");
    };
    EXPECT_EQ(r.failure(), "menu refused");
    EXPECT_FALSE(r.app.built_tray);
  }
  {
    Recorder r;
    r.app.failing_windows.insert("notes");
    EXPECT_EQ(r.failure(), "notes cannot be built");
    // The windows made before the failing one stay created; the overlay and failure windows after
    // it are not attempted.
    EXPECT_EQ(r.app.created, (std::vector<std::string>{"main", "help"}));
    EXPECT_TRUE(r.threads.size() == 2u);  // the two writers before the windows
  }
  {
    Recorder r;
    // A missing window icon goes through stop with a message, and set-up fails as well.
    r.app.mutable_config().default_window_icon = {};
    EXPECT_FALSE(r.run());
    ASSERT_EQ(r.stops.size(), 1u);
    EXPECT_NE(r.stops[0].find("bundle icon is missing"), std::string::npos);
  }
}

// Refusing one of the seven listed threads costs only that feature: the reason is logged and
// set-up succeeds. The chunk worker is the exception and ends the program's start.
TEST(SetupHook, RefusedThreadsAreLoggedAndTheChunkWorkerStopsTheProgram) {
  struct Case {
    std::string thread;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"zidivar-recordings", "recordings: no writer thread ("},
      {"history-saver", "history: saver thread failed to spawn ("},
      {"zidivar-delivery-activity", "could not spawn the delivery-activity announcer ("},
      {"zidivar-pill-hittest", "could not start the pill's hit-test keeper ("},
      {"zidivar-vault-sweep", "startup sweep (notes vault): not run \u2014 thread spawn failed: "},
      {"zidivar-update-cache-tidy", "update cache: the launch tidy did not start (WouldBlock)"},
      {"autostart-first-run", "launch_at_login: could not start the first-run registration ("},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.loaded.first_run = FirstRunDecision::first_run;
    r.refused_threads.insert(c.thread);
    ASSERT_TRUE(r.run()) << c.thread;
    EXPECT_TRUE(r.logged(c.line)) << c.thread;
    EXPECT_TRUE(r.stops.empty());
    // This also holds when autostart-first-run is itself the refused thread, because spawn records
    // the name before refusing.
    EXPECT_EQ(r.threads.back(), "autostart-first-run") << "set-up carried on past " << c.thread;
  }
  Recorder refused_writer;
  refused_writer.refused_threads.insert("zidivar-recordings");
  ASSERT_TRUE(refused_writer.run());
  // started must not be called when the thread was refused, or a writer would be registered that
  // does not exist.
  EXPECT_FALSE(refused_writer.took("recordings stored"));

  Recorder refused_note;
  refused_note.loaded.first_run = FirstRunDecision::first_run;
  refused_note.refused_threads.insert("autostart-first-run");
  ASSERT_TRUE(refused_note.run());
  // Finding the text at position 0 checks the start of the note; the system's own wording follows
  // the bracket. A refused registration is thus put in the first-run note as well as in the log.
  EXPECT_EQ(refused_note.steps_taken.back().rfind("note could not start the registration (", 0), 0u);

  Recorder chunk;
  chunk.refused_threads.insert("zidivar-chunk-stt");
  // Without this worker set-up fails, and stop is called exactly once.
  EXPECT_FALSE(chunk.run());
  EXPECT_EQ(chunk.stops, std::vector<std::string>{"failed to spawn chunk-stt worker"});
}

// The saved chord is tried first, then the default, and nothing after that. If the saved chord is
// the default, it is not tried twice. When both are refused, the current shortcut stays the saved
// one, so there is nothing separate to keep for the file.
TEST(SetupHook, DictationShortcutFallsBackToTheDefaultOnce) {
  const std::string fallback(settings::default_shortcut);
  struct Case {
    std::string saved;
    std::set<std::string> refused;
    std::set<std::string> invalid;
    std::vector<std::string> tried;
    std::optional<std::string> registered;
    std::string current;
    std::string line;
    // What the next save writes in place of the running chord; none: the running one.
    std::optional<std::string> kept_for_file;
  };
  const std::vector<Case> cases = {
      {"Alt+K", {}, {}, {"Alt+K"}, "Alt+K", "Alt+K", "registered global shortcut: Alt+K", {}},
      // Taken by another program for now: the user's choice stays on disk.
      {"Alt+K", {"Alt+K"}, {}, {"Alt+K", fallback}, fallback, fallback,
       "registered global shortcut: " + fallback + " (fallback)", "Alt+K"},
      // Empty or unparsable: nothing to keep, the fallback is what is saved next.
      {"", {}, {""}, {"", fallback}, fallback, fallback, "registered global shortcut: " + fallback + " (fallback)", {}},
      {"Ctrl+Nope", {}, {"Ctrl+Nope"}, {"Ctrl+Nope", fallback}, fallback, fallback,
       "registered global shortcut: " + fallback + " (fallback)", {}},
      {fallback, {fallback}, {}, {fallback}, {}, fallback,
       "global shortcut unavailable this session: could not register either the saved shortcut '" + fallback +
           "' or the default '" + fallback + "'",
       {}},
      {"Alt+K", {"Alt+K", fallback}, {}, {"Alt+K", fallback}, {}, "Alt+K",
       "could not register saved shortcut 'Alt+K' \u2014 falling back to '" + fallback + "'", {}},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.loaded.shortcut = c.saved;
    // Puts the saved chord in place as the current one beforehand, so a changed value after run()
    // is the work of the fallback.
    r.state.state<settings::CurrentShortcut>().set(c.saved);
    r.refused_chords = c.refused;
    r.invalid_chords = c.invalid;
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.chords_tried, c.tried) << c.line;
    // Comparing with a list of one also proves that the status is shown once, after the fallback
    // is settled, and not once per attempt.
    EXPECT_EQ(r.statuses, std::vector<std::optional<std::string>>{c.registered}) << c.line;
    EXPECT_EQ(r.state.state<settings::CurrentShortcut>().get(), c.current) << c.line;
    EXPECT_TRUE(r.logged(c.line)) << c.line;
    // The state object may be absent or hold nothing; both mean that the running chord is what
    // gets saved.
    const auto* kept = r.state.try_state<settings::ShortcutKeptForFile>();
    const std::optional<std::string> kept_text = kept ? kept->get() : std::nullopt;
    EXPECT_EQ(kept_text, c.kept_for_file) << "saved '" << c.saved << "'";
  }
}

// An invalid or taken chord loses its registered value but stays saved, so the user's setting
// survives a session in which it could not be used.
TEST(SetupHook, ShowWindowShortcutIsKeptOnlyWhileRegistered) {
  struct Case {
    std::optional<std::string> chord;
    bool invalid;
    bool refused;
    std::optional<std::string> registered;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{}, false, false, {}, ""},
      {"Ctrl+Nope", true, false, {},
       "saved show-window shortcut is not valid (invalid shortcut 'Ctrl+Nope': unknown key); ignoring it"},
      {"Alt+W", false, true, {},
       "could not register the optional show-window shortcut 'Alt+W' (already taken) \u2014 the tray icon still "
       "opens ZidiVar"},
      {"Alt+W", false, false, "Alt+W", "registered the show-window shortcut: Alt+W"},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.loaded.open_window_shortcut = c.chord;
    // Starts with the chord marked as registered, so set-up has to clear that mark when
    // registration fails.
    r.state.state<settings::OpenWindowShortcut>().set({.saved = c.chord, .registered = c.chord});
    if (c.chord && c.invalid) r.invalid_chords.insert(*c.chord);
    if (c.chord && c.refused) r.refused_chords.insert(*c.chord);
    ASSERT_TRUE(r.run());
    const settings::OpenWindowChords chords = r.state.state<settings::OpenWindowShortcut>().get();
    EXPECT_EQ(chords.registered, c.registered) << c.line;
    EXPECT_EQ(chords.saved, c.chord) << "the setting itself stays";
    if (!c.line.empty()) EXPECT_TRUE(r.logged(c.line)) << c.line;
    // The one attempt is the dictation shortcut; without a show-window chord nothing else is
    // tried.
    if (!c.chord) EXPECT_EQ(r.chords_tried.size(), 1u);
  }
}

// A notes folder of only spaces or tabs counts as not set, and the data folder is used instead.
// With neither there is nowhere to look, so no thread is started. A set notes folder is enough by
// itself.
TEST(SetupHook, NotesVaultSweepNeedsAFolder) {
  struct Case {
    std::optional<std::string> notes_dir;
    bool data_folder;
    bool swept;
  };
  const std::vector<Case> cases = {
      {std::string("/home/u/Notes"), false, true},
      {std::string("   "), true, true},
      {std::string(" \t "), false, false},
      {{}, true, true},
      {{}, false, false},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.state.state<rorover::NotesDir>().set(c.notes_dir);
    if (!c.data_folder) r.data.reset();
    ASSERT_TRUE(r.run());
    EXPECT_EQ(std::ranges::count(r.threads, "zidivar-vault-sweep"), c.swept ? 1 : 0) << c.notes_dir.value_or("-");
    // The log salt and the diagnostic log need the data folder, so both are skipped without it,
    // while set-up still succeeds.
    EXPECT_EQ(r.took("log salt"), c.data_folder);
    EXPECT_EQ(r.took("diagnostic log"), c.data_folder);
  }
}

TEST(SetupHook, LaunchTasksFollowTheirSettings) {
  {
    Recorder r;
    // Turning the automatic check off stops the check alone; the update cache is still tidied.
    r.state.state<UpdateAutoCheck>().store(false);
    ASSERT_TRUE(r.run());
    EXPECT_FALSE(r.took("update check"));
    EXPECT_EQ(std::ranges::count(r.threads, "zidivar-update-cache-tidy"), 1);
    EXPECT_TRUE(r.logged("install: direct"));
  }
  struct Case {
    FirstRunDecision decision;
    bool thread;
    std::string line;
  };
  // A thread is started for first_run only. An ordinary later start is silent, while the other
  // three decisions leave launch at login off and log the reason.
  const std::vector<Case> cases = {
      {FirstRunDecision::not_first_run, false, ""},
      {FirstRunDecision::first_run, true, ""},
      {FirstRunDecision::dev_build, false,
       "launch_at_login: profile not stored, left off without registering (DevBuild)"},
      {FirstRunDecision::profile_not_read, false,
       "launch_at_login: profile not stored, left off without registering (ProfileNotRead)"},
      {FirstRunDecision::unsupported, false,
       "launch_at_login: profile not stored, left off without registering (Unsupported)"},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.loaded.first_run = c.decision;
    ASSERT_TRUE(r.run());
    EXPECT_EQ(std::ranges::count(r.threads, "autostart-first-run"), c.thread ? 1 : 0) << c.line;
    if (!c.line.empty()) EXPECT_TRUE(r.logged(c.line));
  }
}

// Set-up makes a chunk channel when there is none. One that is already managed must not be
// replaced, because its receiver belongs to whoever made it.
TEST(SetupHook, AnExistingChunkChannelIsKept) {
  Recorder r;
  auto [sender, receiver] = audio::make_chunk_channel();
  ASSERT_TRUE(r.state.manage_late<audio::ChunkChannel>(std::move(sender)));
  // The address is compared, not just the presence, so a replaced channel would be noticed.
  const audio::ChunkChannel* before = r.state.try_state<audio::ChunkChannel>();
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.state.try_state<audio::ChunkChannel>(), before);
}

TEST(SetupHook, MissingGateWindowIsOneWarning) {
  Recorder r;
  auto& windows = r.app.mutable_config().windows;
  // Takes the overlay out of the configuration, so it is never created and the gate has no window
  // to identify.
  std::erase_if(windows, [](const shell_config::WindowConfig& w) { return w.label == "overlay"; });
  ASSERT_TRUE(r.run());
  EXPECT_TRUE(r.logged("no overlay window to identify for the injection gate"));
  // This thread is asked for after the windows and the shortcut, so finding it shows that set-up
  // carried on past the warning.
  EXPECT_TRUE(r.took("thread zidivar-update-cache-tidy"));
}

}  // namespace
}  // namespace zidivar_lib
