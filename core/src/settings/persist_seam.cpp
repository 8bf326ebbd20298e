#include "settings/persist_seam.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "lib/log.h"
#include "lib/seam.h"
#include "lib/threads.h"

namespace zidivar_lib::settings {
namespace {

constexpr std::string_view target = "zidivar_lib::settings";

Seam<SettingsSaver> g_saver;

// One save at a time, whichever thread asks.
std::mutex& save_mutex() {
  static auto& m = *std::make_unique<std::mutex>().release();
  return m;
}

// The hand-over to the saver thread. Never destroyed: the thread waits on it
// until the process ends.
struct Background {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  bool failed = false;  // the thread could not start
  bool started = false;
  bool running = false;
  StateRegistry* pending = nullptr;
};

Background& background() {
  static auto& b = *std::make_unique<Background>().release();
  return b;
}

void saver_loop() {
  Background& b = background();
  for (;;) {
    std::unique_lock lock(b.mutex);
    b.wake.wait(lock, [&] { return b.pending != nullptr; });
    StateRegistry* state = std::exchange(b.pending, nullptr);
    b.running = true;
    lock.unlock();
    (void)persist_settings_now(*state);
    lock.lock();
    b.running = false;
    if (b.pending == nullptr) b.idle.notify_all();
  }
}

// False when the thread could not start: the caller then saves itself.
bool start_saver_locked(Background& b) {
  if (b.started) return true;
  auto handle = spawn_thread("settings-saver", saver_loop);
  if (!handle) {
    log::warn(target, "settings: saver thread failed to spawn; saves stay on the calling thread");
    b.failed = true;
    return false;
  }
  b.started = true;
  std::atexit(wait_for_settings_saves);
  return true;
}

}  // namespace

void set_settings_saver(SettingsSaver saver) { g_saver.install(std::move(saver)); }

void save_settings_off_main_thread(StateRegistry& state) { state.manage_late<SettingsSavedOffMainThread>(); }

void persist_settings(StateRegistry& state) {
  if (on_main_thread() && state.try_state<SettingsSavedOffMainThread>() != nullptr) {
    Background& b = background();
    std::unique_lock lock(b.mutex);
    if (!b.failed && start_saver_locked(b)) {
      b.pending = &state;
      b.wake.notify_one();
      return;
    }
  }
  (void)persist_settings_now(state);
}

SaveOutcome persist_settings_now(StateRegistry& state) {
  const auto saver = g_saver.current();
  // Without a settings store there is nowhere to write to.
  if (!saver) return SaveOutcome::no_folder;
  std::lock_guard guard(save_mutex());
  return (*saver)(state);
}

void wait_for_settings_saves() {
  Background& b = background();
  std::unique_lock lock(b.mutex);
  b.idle.wait(lock, [&] { return b.pending == nullptr && !b.running; });
}

bool settings_saver_installed() { return g_saver.current() != nullptr; }

}  // namespace zidivar_lib::settings
