// A setting changed from a page is saved off the GTK main thread: with a disk
// that takes half a second to flush, the main loop keeps its 16 ms timer going.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/registration.h"
#include "app/startup.h"
#include "lib/atomic_write.h"
#include "lib/dispatch.h"
#include "lib/read_file.h"
#include "lib/runtime.h"
#include "lib/threads.h"
#include "settings/file.h"
#include "settings/persist_seam.h"
#include "settings/record.h"
#include "support/temp_dir.h"
#include "updater/service.h"

namespace zidivar_lib::settings {
namespace {

using namespace std::chrono_literals;

struct Loop {
  GMainLoop* loop = g_main_loop_new(nullptr, false);
  int ticks = 0;
  int ticks_when_answered = -1;
  bool answered = false;
  bool saved = false;
  std::filesystem::path file;
  ~Loop() { g_main_loop_unref(loop); }
};

TEST(SettingsSaveOffMainThread, TheMainLoopKeepsTickingWhileASlowDiskSavesASetting) {
  zidivar_test::TempDir home;
  const char* before = std::getenv("XDG_DATA_HOME");
  const std::string kept = before ? before : "";
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);

  StateRegistry state;
  register_startup_state(state, updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                           "updates.example.test", "https://example.test/download", 0)
                                    .value());
  const auto path = settings_path().value();
  install_settings_saver(state);
  save_protocol().seen.set(settings_load(classify_settings_read(path, read_file(path))).seen);
  Runtime runtime;
  Dispatcher dispatcher(state, runtime);
  commands::register_commands(dispatcher);
  mark_main_thread();
  set_flush_hook([] { std::this_thread::sleep_for(500ms); });

  Loop loop;
  loop.file = path;
  // Each tick counts itself; the first sends the change, a later one sees it on disk.
  struct Tick {
    Loop* loop;
    Dispatcher* dispatcher;
  } tick{&loop, &dispatcher};
  g_timeout_add(16, [](gpointer data) -> gboolean {
    auto& t = *static_cast<Tick*>(data);
    Loop& l = *t.loop;
    ++l.ticks;
    if (l.ticks == 1) {
      Responder responder([&l](Reply) {
        l.answered = true;
        l.ticks_when_answered = l.ticks;
      });
      t.dispatcher->dispatch_command(
          Invocation{"set_sounds_enabled", Json{{"enabled", false}}, "main", std::move(responder)});
    }
    if (auto text = read_file(l.file); text && settings_from_json(*text) && !settings_from_json(*text)->sounds_enabled) {
      l.saved = true;
    }
    if (l.saved || l.ticks > 400) {
      g_main_loop_quit(l.loop);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, &tick);
  g_main_loop_run(loop.loop);
  set_flush_hook(nullptr);
  wait_for_settings_saves();

  EXPECT_TRUE(loop.saved) << "the change never reached the disk";
  EXPECT_EQ(loop.ticks_when_answered, 1) << "the command waited for the disk before answering";
  // Half a second of flushing is about thirty ticks; a save on the main thread allows none.
  EXPECT_GE(loop.ticks, 15);
  if (before) {
    ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace zidivar_lib::settings
