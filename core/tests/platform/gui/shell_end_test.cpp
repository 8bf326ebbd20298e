// The shell's end: the main context runs on after the shell is destroyed (a
// test's does, as any code's that iterates it), so nothing the shell queued
// before its end may run afterwards, whether it came from a worker (a post,
// an event) or from the main thread.
#include <atomic>
#include <thread>

#include "lib/events.h"
#include "platform/gui/shell_fixture.h"

namespace zidivar_test {
namespace {

using zidivar_lib::platform::ShellLife;

class ShellEndTest : public ShellFixture {};

// Runs the main context until everything queued on it before now has run:
// a marker queued behind the lowest priority the shell uses comes last.
void drain_main_context() {
  std::atomic<bool> drained{false};
  g_idle_add_full(
      G_PRIORITY_LOW + 1,
      [](gpointer flag) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        return G_SOURCE_REMOVE;
      },
      &drained, nullptr);
  ASSERT_TRUE(pump_until([&] { return drained.load(); }));
}

TEST_F(ShellEndTest, a_task_posted_before_the_shells_end_never_runs_after_it) {
  start_shell();
  // A page that listens: an event that ran after the end would walk the
  // destroyed shell's windows to reach it.
  js("main", "await window.__ZIDIVAR__.event.listen('zidivar://late', () => {}); return null;");
  const std::shared_ptr<ShellLife> life = app().life;

  // While the shell exists, a worker's post runs: the queue is not simply shut.
  std::atomic<int> ran{0};
  std::thread([&] { ASSERT_TRUE(app().post([&] { ++ran; })); }).join();
  ASSERT_TRUE(pump_until([&] { return ran.load() == 1; }));

  // A worker emitting through the program's emitter all along, as the
  // pipeline does, may have taken the emitter just before the end. No page
  // listens to its event, so the pages are not flooded; the shell still
  // walks its windows for each.
  std::atomic<bool> stop{false};
  std::atomic<int> emitted{0};
  std::atomic<int> refused_after_end{0};
  std::atomic<bool> ended{false};
  std::thread emitter([&] {
    while (!stop.load()) {
      const bool sent = zidivar_lib::events::emit_to_all("zidivar://unheard", {{"n", 4}}).has_value();
      ++emitted;
      if (ended.load() && !sent) ++refused_after_end;
    }
  });
  // Not pumped meanwhile: what the emitter queued is still waiting at the end.
  ASSERT_TRUE(wait_until([&] { return emitted.load() >= 100; }));

  // Queued and not yet run when the shell goes: from a worker, and from the main thread.
  std::atomic<int> late{0};
  std::thread([&] {
    EXPECT_TRUE(app().post([&] { ++late; }));
    EXPECT_TRUE(life->post([&] { ++late; }));
    EXPECT_TRUE(app().emit("zidivar://late", {{"n", 1}}));
    EXPECT_TRUE(app().emit_to("main", "zidivar://late", {{"n", 2}}));
    EXPECT_TRUE(zidivar_lib::events::emit_to_all("zidivar://late", {{"n", 3}}));
  }).join();
  EXPECT_TRUE(life->queue([&] { ++late; }));

  end_shell();
  ended = true;
  drain_main_context();
  EXPECT_EQ(late.load(), 0);

  // Whoever still holds the shell's life after the end is turned away.
  EXPECT_TRUE(pump_until([&] { return refused_after_end.load() >= 100; }));
  stop = true;
  emitter.join();
  EXPECT_FALSE(life->alive());
  std::thread([&] {
    EXPECT_FALSE(life->post([&] { ++late; }));
    EXPECT_FALSE(life->emit(std::nullopt, "zidivar://late", nullptr).has_value());
  }).join();
  EXPECT_FALSE(life->queue([&] { ++late; }));
  EXPECT_FALSE(life->post([&] { ++late; }));
  drain_main_context();
  EXPECT_EQ(late.load(), 0);
}

}  // namespace
}  // namespace zidivar_test
