// The microphone test's commands and worker against fake microphones, and the
// meter thread's forwarding to the pill.
#include "audio/mic_test.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/fake_microphones.h"
#include "audio/fake_neighbours.h"
#include "audio/meter.h"
#include "support/wait.h"

namespace zidivar_lib::audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Levels as the web views would receive them, with their arrival times.
struct Levels {
  // Guards seen: the sink may add a level from the worker's thread while the test's thread polls
  // count().
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, float>> seen;
  std::function<void(float)> sink() {
    // The function keeps a bare pointer to this Levels, so the Levels must outlive the microphone
    // test that calls it.
    return [this](float l) {
      std::lock_guard lock(mutex);
      seen.emplace_back(Clock::now(), l);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// Fake microphones whose opening can be held back, and which deliver silence while started.
class SlowMicrophones : public zidivar_test::FakeMicrophones {
 public:
  // One mono 48 kHz device, also the default, so a SelectedMic left as built has something to
  // open.
  SlowMicrophones() {
    devices.push_back({"Desk mic", "desk", zidivar_test::f32_format(48000, 1)});
    default_uid = "desk";
  }
  std::atomic<bool> hold_open{false};
  std::atomic<int> builds{0};
  // Holds its calling thread in 5 ms naps while hold_open is set, and reaches the base class
  // afterwards. A test that sets the flag must clear it again, or the opening thread never ends.
  std::expected<std::unique_ptr<platform::CaptureStream>, std::string> build_input_stream(
      const platform::StreamRequest& request, platform::CaptureCallbacks cb) override {
    ++builds;
    while (hold_open.load()) std::this_thread::sleep_for(5ms);
    return FakeMicrophones::build_input_stream(request, std::move(cb));
  }
};

// The lower limit is checked gap by gap, the upper one on the average, so a single late report on
// a busy machine doesn't fail the test.
TEST(MicTest, ASilentDeviceReportsLevelZeroAboutEvery45To50Ms) {
  SlowMicrophones mics;
  Levels levels;
  MicTest test;
  SelectedMic selected;
  MicTestHooks hooks{&mics, levels.sink()};
  start_mic_test(test, selected, hooks);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    // 480 mono frames at 48 kHz are 10 ms of sound, matching the sleep below, so silence arrives
    // at about real speed.
    std::vector<float> silence(480, 0.0f);
    while (feeding) {
      // The feeder may run before the worker has opened the stream; until it is started and has a
      // callback, a turn does nothing.
      if (mics.started && mics.callbacks.on_f32) mics.callbacks.on_f32(silence);
      std::this_thread::sleep_for(10ms);
    }
  });
  zidivar_test::wait_until([&] { return levels.count() >= 12; }, zidivar_test::generous(), 10ms);
  // The feeder is joined before the stop, so it can't call into a stream that is being released.
  feeding = false;
  feeder.join();
  stop_mic_test(test, hooks);
  std::lock_guard lock(levels.mutex);
  // Must hold before the code below: front() and back() need an entry, and the average divides by
  // size() - 1.
  ASSERT_GE(levels.seen.size(), 12u);
  for (std::size_t i = 0; i < levels.seen.size(); ++i) {
    EXPECT_EQ(levels.seen[i].second, 0.0f);
    if (i == 0) continue;
    EXPECT_GE(levels.seen[i].first - levels.seen[i - 1].first, 45ms);
  }
  const auto span = levels.seen.back().first - levels.seen.front().first;
  // Twelve levels have eleven gaps between them, hence the division by one less than the count.
  EXPECT_LT(span / static_cast<int>(levels.seen.size() - 1), 80ms);  // about every 45–50 ms, with room for load
  EXPECT_FALSE(test.get());
}

TEST(MicTest, AnUnopenableDeviceReportsMinusOneOnce) {
  SlowMicrophones mics;
  // Makes the opening fail, which should reach the sink as -1 in place of a level.
  mics.build_error = "device busy";
  Levels levels;
  MicTest test;
  SelectedMic selected;
  MicTestHooks hooks{&mics, levels.sink()};
  start_mic_test(test, selected, hooks);
  ASSERT_TRUE(zidivar_test::wait_until([&] { return levels.count() >= 1; }, zidivar_test::generous(), 5ms));
  // Once: no second report comes (a window that proves it, stretched with the other limits).
  EXPECT_FALSE(zidivar_test::wait_until([&] { return levels.count() > 1; }, 200ms, 5ms));
  std::lock_guard lock(levels.mutex);
  ASSERT_EQ(levels.seen.size(), 1u);
  EXPECT_EQ(levels.seen[0].second, -1.0f);
  EXPECT_TRUE(test.get());  // held until stopped, though its thread has ended
}

// With hold_open set, both openings hang for as long as the test wants, which makes the overlap of
// two starts and a stop repeatable.
TEST(MicTest, TwoQuickStartsLeaveOneTestAndAStopDuringASlowOpenReturnsPromptly) {
  SlowMicrophones mics;
  Levels levels;
  MicTest test;
  SelectedMic selected;
  MicTestHooks hooks{&mics, levels.sink()};
  mics.hold_open = true;
  start_mic_test(test, selected, hooks);
  // Kept so the first test's flags can still be read after the second start has taken its place.
  const auto first = test.get();
  start_mic_test(test, selected, hooks);
  const auto second = test.get();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->stop->load());  // displaced: told to stop
  EXPECT_FALSE(second->stop->load());

  // The stop returns while the opening is still held: it does not wait for it.
  std::atomic<bool> stopped{false};
  // The stop runs on its own thread so that, if it does block, the test can notice and release it.
  std::thread stopper([&] {
    stop_mic_test(test, hooks);
    stopped = true;
  });
  const bool returned_while_held = zidivar_test::wait_until([&] { return stopped.load(); });
  if (!returned_while_held) mics.hold_open = false;  // so the stop can end
  stopper.join();
  ASSERT_TRUE(returned_while_held) << "the stop waited for the opening";
  EXPECT_FALSE(test.get());
  EXPECT_TRUE(second->stop->load());

  // Once the openings return, both close at once and report nothing.
  mics.hold_open = false;
  // Waiting for both ends first makes the zero count below final: neither thread is left to report
  // later.
  EXPECT_TRUE(first->end->wait_for(zidivar_test::scaled(5s)));
  EXPECT_TRUE(second->end->wait_for(zidivar_test::scaled(5s)));
  EXPECT_EQ(levels.count(), 0u);
  EXPECT_FALSE(mics.callbacks.on_f32);  // the stream was released
}

// Keeps what the meter thread tells the pill; the lock covers calls from that thread against reads
// by the test.
class PillRecorder : public zidivar_test::FakeNeighbours {
 public:
  std::mutex m;
  std::vector<std::string> phases;
  std::vector<std::pair<std::string, std::optional<std::string>>> fallbacks;
  void pill_mic_phase(std::uint64_t, std::string_view phase) override {
    std::lock_guard lock(m);
    phases.emplace_back(phase);
  }
  void pill_mic_fallback(std::uint64_t, const std::string& chosen, const std::optional<std::string>& using_) override {
    std::lock_guard lock(m);
    fallbacks.emplace_back(chosen, using_);
  }
};

TEST(VadMeter, ForwardsPhasesButStartingAndTheFallbackOnceEvenForAShortSession) {
  auto pill = std::make_shared<PillRecorder>();
  auto [sender, receiver] = make_channel<MeterFrame>(meter_channel_size);
  auto phase = std::make_shared<PhaseCell>();
  auto fallback = std::make_shared<FallbackCell>();
  std::thread meter(vad_meter_thread, pill, std::move(receiver), fallback, phase, 7);
  phase->set(MicPhase::awaiting);
  // Gives the meter thread time to notice awaiting before listening is set over it.
  std::this_thread::sleep_for(250ms);
  phase->set(MicPhase::listening);
  ASSERT_TRUE(fallback->fill({"USB mic", "Built-in"}));
  // The first fill wins; a second is refused and leaves the stored names alone, as the check on
  // "USB mic" confirms.
  EXPECT_FALSE(fallback->fill({"other", std::nullopt}));
  sender.try_send(MeterFrame{7, 0.5f, true});
  // Releasing the sender right after one frame ends the session, so the join returns. The phase
  // and fallback set just before must still be forwarded.
  sender.release();
  meter.join();
  std::lock_guard lock(pill->m);
  EXPECT_EQ(pill->phases, (std::vector<std::string>{"awaiting", "listening"}));
  ASSERT_EQ(pill->fallbacks.size(), 1u);
  EXPECT_EQ(pill->fallbacks[0].first, "USB mic");
}

TEST(VadMeter, ThePayloadCarriesTheFramesOwnSessionAndNullForANonFiniteLevel) {
  EXPECT_EQ(vad_event_payload({9, 0.25f, true}).dump(), R"({"speech":true,"level":0.25,"session_id":9})");
  // JSON has no NaN, so such a level is written as null and the payload stays valid.
  EXPECT_EQ(vad_event_payload({3, std::nanf(""), false}).dump(), R"({"speech":false,"level":null,"session_id":3})");
  EXPECT_FALSE(pill_phase_name(6));
  EXPECT_EQ(pill_phase_name(5), "disconnected-typing");
}

}  // namespace
}  // namespace zidivar_lib::audio
