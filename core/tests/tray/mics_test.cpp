// The tray's microphone refresh on a clock the test moves: one listing per
// five seconds, a stuck one replaced after thirty and its late answer dropped.
#include "tray/mics.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/log_capture.h"
#include "tray/refresh_seam.h"

namespace zidivar_lib::tray {
namespace {

using namespace std::chrono_literals;
using audio::InputDeviceEntry;
using zidivar_test::LogCapture;

// Replaces the clock, the device listing and the thread start of the refresh with hooks that use
// this rig's fields. Starting a listing only queues its body, so a test decides when each one
// returns and in what order.
struct MicRig {
  StateRegistry state;
  MicClock::time_point now = MicClock::time_point(1000s);
  std::vector<std::string> thread_names;
  std::deque<std::function<void()>> threads;  // started, run when the test says
  std::vector<InputDeviceEntry> devices = {{.name = "Built-in", .is_default = true}};
  bool refuse_threads = false;
  int rebuilds = 0;
  MicRefresh refresh;

  MicRig() {
    state.manage<TrayMics>();
    refresh.now = [this] { return now; };
    // Reads devices when the queued body runs and not when it was started. A test therefore sets
    // the list just before it finishes a listing.
    refresh.enumerate = [this] { return devices; };
    refresh.spawn = [this](std::string name, std::function<void()> body) -> std::expected<void, std::error_code> {
      // A refusal returns before anything is recorded, so both lists count only threads that did
      // start.
      if (refuse_threads) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
      thread_names.push_back(std::move(name));
      threads.push_back(std::move(body));
      return {};
    };
    set_menu_refresher([this](StateRegistry&) { ++rebuilds; });
    LogCapture::active();
    LogCapture::clear();
  }
  ~MicRig() { set_menu_refresher({}); }

  void hover_after(std::chrono::milliseconds wait) {
    now += wait;
    refresh_tray_mics(state, refresh);
  }
  // The oldest started listing returns now.
  void finish_oldest() {
    // Needs at least one queued body. It is taken out of the queue before it runs, so the next
    // call gets the one after it.
    auto body = std::move(threads.front());
    threads.pop_front();
    body();
  }
  std::optional<std::vector<InputDeviceEntry>> stored() {
    return state.state<TrayMics>().with([](const TrayMicsState& s) { return s.devices; });
  }
};

TEST(TrayMicRefresh, hovers_within_five_seconds_of_a_start_start_one_listing) {
  MicRig rig;
  rig.hover_after(0ms);
  rig.finish_oldest();
  // The first listing has already returned, so only the five-second rule can hold these hovers
  // back.
  for (int i = 0; i < 4; ++i) rig.hover_after(1200ms);  // 4.8 s after the first start
  EXPECT_EQ(rig.thread_names, std::vector<std::string>{"zidivar-tray-mics"});
  // The limit itself counts: 4.8 s and 0.2 s make exactly five seconds, and a second listing
  // starts.
  rig.hover_after(200ms);  // 5 s
  EXPECT_EQ(rig.thread_names.size(), 2u);
  rig.finish_oldest();
  EXPECT_EQ(rig.stored()->front().name, "Built-in");
}

TEST(TrayMicRefresh, a_running_listing_holds_off_new_ones_until_it_is_thirty_seconds_old_then_is_replaced) {
  MicRig rig;
  rig.hover_after(0ms);
  // Five seconds have passed, but the first listing has not returned, and that alone has to stop a
  // new one.
  rig.hover_after(6s);
  rig.hover_after(23s);  // 29 s after the start, still counted as running
  EXPECT_EQ(rig.thread_names.size(), 1u);
  EXPECT_FALSE(LogCapture::active() && LogCapture::contains("never returned"));

  rig.hover_after(1s);  // 30 s: stuck
  // Asserted because both queued bodies are run further down.
  ASSERT_EQ(rig.thread_names.size(), 2u);
  if (LogCapture::active()) {
    EXPECT_TRUE(LogCapture::contains(
        "tray microphone refresh: the last enumeration never returned \u2014 starting another"));
  }
  // The stuck one answers late: its list is dropped, and the newer one stores.
  rig.devices = {{.name = "Stale Mic"}};
  rig.finish_oldest();
  // The late body must notice that it was replaced: it neither stores its list nor rebuilds the
  // menu.
  EXPECT_EQ(rig.stored(), std::nullopt);
  EXPECT_EQ(rig.rebuilds, 0);
  rig.devices = {{.name = "USB Mic"}};
  rig.finish_oldest();
  ASSERT_TRUE(rig.stored());
  EXPECT_EQ(rig.stored()->front().name, "USB Mic");
  EXPECT_EQ(rig.rebuilds, 1);
}

TEST(TrayMicRefresh, a_refused_thread_undoes_its_registration_and_the_next_try_waits_five_seconds) {
  MicRig rig;
  rig.refuse_threads = true;
  rig.hover_after(0ms);
  if (LogCapture::active()) EXPECT_TRUE(LogCapture::contains("could not spawn the tray microphone refresh ("));
  // If the failed start stayed registered as running, hovers would be held back for thirty seconds
  // instead of five.
  EXPECT_FALSE(rig.state.state<TrayMics>().get().running);
  rig.refuse_threads = false;
  // Threads are allowed again, so only the time of the failed try can stop this hover. One second
  // later the five are over.
  rig.hover_after(4s);
  EXPECT_TRUE(rig.thread_names.empty());
  rig.hover_after(1s);
  EXPECT_EQ(rig.thread_names.size(), 1u) << "no stuck registration was left behind";
}

TEST(TrayMicStore, the_menu_is_rebuilt_only_when_the_list_differs) {
  MicRig rig;
  const std::vector<InputDeviceEntry> one = {{.name = "Built-in", .is_default = true}};
  struct Step {
    std::vector<InputDeviceEntry> list;
    int rebuilds;
  };
  // Each step is compared with the list stored by the step before. Steps three to five change one
  // field at a time, so a difference in is_default, earlier_name or chosen is enough for a
  // rebuild.
  const std::vector<Step> steps = {
      {one, 1},  // none before: a list differs from none
      {one, 1},
      {{{.name = "Built-in", .is_default = false}}, 2},
      {{{.name = "Built-in", .is_default = false, .earlier_name = "Mic"}}, 3},
      {{{.name = "Built-in", .is_default = false, .chosen = true, .earlier_name = "Mic"}}, 4},
      {{}, 5},
      {{}, 5},
  };
  for (const Step& step : steps) {
    store_tray_mics(rig.state, step.list);
    EXPECT_EQ(rig.rebuilds, step.rebuilds);
    EXPECT_EQ(rig.stored(), step.list);
  }
}

}  // namespace
}  // namespace zidivar_lib::tray
