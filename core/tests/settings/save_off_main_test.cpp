// A setting changed from a page is saved off the GTK main thread: with a disk
// that takes half a second to flush, no file is written on the main thread and
// the main loop keeps its 16 ms timer going.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/registration.h"
#include "app/startup.h"
#include "history/ring.h"
#include "history/saver.h"
#include "history/state.h"
#include "lib/atomic_write.h"
#include "lib/dispatch.h"
#include "lib/read_file.h"
#include "lib/runtime.h"
#include "lib/threads.h"
#include "settings/file.h"
#include "settings/persist_seam.h"
#include "settings/record.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "updater/service.h"

namespace zidivar_lib::settings {
namespace {

using namespace std::chrono_literals;

struct Case {
  const char* command;
  Json args;
  // True once what the command changes is on disk.
  std::function<bool(const PersistedSettings&, const std::filesystem::path& history)> landed;
};

struct Loop {
  GMainLoop* loop = g_main_loop_new(nullptr, false);
  const Case* change = nullptr;
  Dispatcher* dispatcher = nullptr;
  std::filesystem::path settings_file;
  std::filesystem::path history_file;
  int ticks = 0;
  int ticks_when_answered = -1;
  std::atomic<bool> answered{false};
  bool landed = false;
  ~Loop() { g_main_loop_unref(loop); }
};

// Each tick counts itself; the first sends the change, a later one sees it on disk.
gboolean tick(gpointer data) {
  Loop& l = *static_cast<Loop*>(data);
  ++l.ticks;
  if (l.ticks == 1) {
    Responder responder([&l](Reply) {
      if (on_main_thread()) l.ticks_when_answered = l.ticks;
      l.answered = true;
    });
    l.dispatcher->dispatch_command(Invocation{l.change->command, l.change->args, "main", std::move(responder)});
  }
  if (auto text = read_file(l.settings_file); text && l.answered) {
    if (auto record = settings_from_json(*text)) l.landed = l.change->landed(*record, l.history_file);
  }
  if (l.landed || l.ticks > 400) {
    g_main_loop_quit(l.loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void PrintTo(const Case& change, std::ostream* out) { *out << change.command; }

class SettingsSaveOffMainThread : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsSaveOffMainThread, TheMainLoopKeepsTickingWhileASlowDiskSavesIt) {
  const Case& change = GetParam();
  zidivar_test::TempDir home;
  const char* before = std::getenv("XDG_DATA_HOME");
  const std::string kept = before ? before : "";
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);

  StateRegistry state;
  register_startup_state(state, updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                           "updates.example.test", "https://example.test/download", 0)
                                    .value());
  state.state<PersistHistory>().store(true);
  const auto path = settings_path().value();
  install_settings_saver(state);
  save_protocol().seen.set(settings_load(classify_settings_read(path, read_file(path))).seen);
  // The history saver thread, as the set-up starts it; the ring holds a row that is not on disk yet.
  Worker saver = history::make_history_saver(state);
  saver.started();
  std::thread saver_thread(saver.body);
  history::history_push(state.state<history::History>(), history::HistoryEntry{});
  const auto history_file = history::history_file_path().value();
  std::filesystem::create_directories(history_file.parent_path());
  if (std::string_view(change.command) == "set_persist_history") zidivar_test::spit(history_file, "[]");

  Runtime runtime;
  Dispatcher dispatcher(state, runtime);
  commands::register_commands(dispatcher);
  mark_main_thread();
  std::atomic<int> flushes{0};
  std::atomic<int> flushes_on_main{0};
  set_flush_hook([&] {
    ++flushes;
    if (on_main_thread()) ++flushes_on_main;
    std::this_thread::sleep_for(500ms);
  });

  Loop loop;
  loop.change = &change;
  loop.dispatcher = &dispatcher;
  loop.settings_file = path;
  loop.history_file = history_file;
  g_timeout_add(16, &tick, &loop);
  g_main_loop_run(loop.loop);
  wait_for_settings_saves();
  state.state<history::HistorySaver>().get()->close();
  saver_thread.join();
  set_flush_hook(nullptr);

  EXPECT_TRUE(loop.landed) << "the change never reached the disk";
  EXPECT_GE(flushes.load(), 1);
  EXPECT_EQ(flushes_on_main.load(), 0) << "a file was written on the main thread";
  if (loop.ticks_when_answered != -1) EXPECT_EQ(loop.ticks_when_answered, 1) << "the command waited for the disk";
  // Half a second of flushing is about thirty ticks; a save on the main thread allows none.
  EXPECT_GE(loop.ticks, 15);
  if (before) {
    ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

bool on_disk(const std::filesystem::path& file) { return std::filesystem::exists(file); }

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsSaveOffMainThread,
    ::testing::Values(
        Case{"set_sounds_enabled", Json{{"enabled", false}}, [](const PersistedSettings& s, auto&) { return !s.sounds_enabled; }},
        Case{"set_history_size", Json{{"size", 321}},
             [](const PersistedSettings& s, auto& history) { return s.history_size == 321 && on_disk(history); }},
        Case{"set_history_unlimited", Json{{"unlimited", true}},
             [](const PersistedSettings& s, auto& history) { return s.history_unlimited && on_disk(history); }},
        Case{"set_persist_history", Json{{"enabled", false}},
             [](const PersistedSettings& s, auto& history) { return !s.persist_history && !on_disk(history); }}),
    [](const auto& info) { return std::string(info.param.command); });

}  // namespace
}  // namespace zidivar_lib::settings
