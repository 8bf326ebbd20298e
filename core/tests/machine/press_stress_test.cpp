// Chord presses from their own thread while a real GLib main loop runs the
// machine's posted steps (auto-stops, queued starts, ends of the "Not typed"
// notice), which take the start gate on the main thread. Nothing that holds
// the gate may wait for the main thread, so this must never hang.
#include <glib.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "machine/closing.h"
#include "machine/commands.h"
#include "machine/machine_fixture.h"
#include "machine/trigger.h"
#include "settings/state.h"
#include "verdict/verdict.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using machine::AppState;

TEST_F(MachineTest, ChordPressesRacingPostedStepsOnTheMainLoopNeverHang) {
  GMainContext* context = g_main_context_new();
  ASSERT_TRUE(g_main_context_acquire(context));
  g_main_context_push_thread_default(context);
  app.glib_context = context;

  linger = std::chrono::milliseconds(1);
  finish_wait = std::chrono::milliseconds(20);
  std::atomic<std::uint64_t> transcriptions{0};
  // The transcription delivers on its own thread: refused every third time
  // (the "Not typed" notice), otherwise straight back to idle.
  on_transcription = [&](std::uint64_t session) {
    const auto n = ++transcriptions;
    verdict::settle_verdict(state.state<verdict::DeliveryVerdict>(), session);
    machine::set_app_state(app, AppState::typing);
    if (n % 3 == 0) {
      machine::begin_not_typed_linger(app, session, "ZidiVar couldn't type that.");
    } else {
      machine::set_app_state(app, AppState::idle);
    }
  };
  auto neighbours = recording_neighbours();
  // A window operation waits for the main loop when called from another
  // thread, as the shell's synchronous calls do. Called under the start gate
  // off the main thread it would deadlock against a posted step waiting for
  // the gate; the machine posts it, so it runs on the main thread.
  const auto main_thread = std::this_thread::get_id();
  std::atomic<int> reconciled_elsewhere{0};
  neighbours.reconcile_failure_window = [this, main_thread, &reconciled_elsewhere](platform::App&, bool) {
    if (std::this_thread::get_id() == main_thread) return;
    ++reconciled_elsewhere;
    std::promise<void> ran;
    auto done = ran.get_future();
    if (app.post([&ran] { ran.set_value(); })) done.wait();
  };
  machine::install_neighbours(neighbours);

  constexpr int presses = 400;
  std::atomic<bool> done{false};
  std::thread presser([&] {
    std::mt19937 random(11);
    for (int i = 0; i < presses; ++i) {
      switch (random() % 6) {
        case 0: machine::post_auto_stop(app, {machine::current_session(app), machine::explicit_stop_target(app), 0}); break;
        case 1: machine::stop_listening(app, machine::source_tray, machine::SessionCheck::unchecked()); break;
        case 2:
          state.state<settings::DictationModeState>().set(random() % 2 ? DictationMode::flow : DictationMode::instant);
          [[fallthrough]];
        default: machine::trigger_dictation(app); break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 800));
    }
    done = true;
    g_main_context_wakeup(context);
  });

  const auto deadline = std::chrono::steady_clock::now() + zidivar_test::scaled(std::chrono::seconds(120));
  while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, TRUE);
  const bool finished = done.load();
  if (finished) {
    presser.join();
  } else {
    presser.detach();
  }
  ASSERT_TRUE(finished) << "the presses did not finish: a posted step and a press waited on each other";

  // Let the last posted steps run, then end the loop's part in this test.
  for (int i = 0; i < 200; ++i) g_main_context_iteration(context, FALSE);
  app.glib_context = nullptr;
  EXPECT_GT(machine::current_session(app), 10u);
  EXPECT_GT(transcriptions.load(), 0u);
  EXPECT_EQ(reconciled_elsewhere.load(), 0);

  g_main_context_pop_thread_default(context);
  g_main_context_release(context);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace zidivar_test
