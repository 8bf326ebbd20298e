/*
 * Measures microphone loudness on a separate thread and reports it as a level from 0 to 1, or -1
 * when the spawn, the opening or the stream's start failed. Starting stops the held test first,
 * then spawns the worker and puts the new run in the shared slot. The stop flag asks the worker to
 * leave, and the end signal, raised after the worker has returned, tells a waiting stop that the
 * thread is done with the microphone.
 */
#include "audio/mic_test.h"

#include <cmath>

#include "audio/capture.h"
#include "lib/events.h"
#include "lib/log.h"

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";
using Clock = std::chrono::steady_clock;

constexpr auto packet_wait = std::chrono::milliseconds(50);
constexpr auto report_every = std::chrono::milliseconds(45);
constexpr std::size_t level_buffer = 8192;

std::function<void(float)> emitter(const MicTestHooks& hooks) {
  return hooks.emit_level ? hooks.emit_level : std::function<void(float)>(&emit_mic_level);
}

}  // namespace

void MicTestRun::End::signal() {
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so a waiter between its check and its sleep cannot miss the
    // notification.
    done = true;
  }
  ended.notify_all();
}

// Answers false when the bound ran out first, and true at once if the end was already signalled.
bool MicTestRun::End::wait_for(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex);
  return ended.wait_for(lock, bound, [&] { return done; });
}

void emit_mic_level(float level) {
  nlohmann::ordered_json payload;
  payload["level"] = level;
  (void)events::emit_to_all(events::mic_level, payload);
}

void stop_mic_test_handle(MicTest& test, const MicTestHooks& hooks) {
  test.with([&](std::shared_ptr<MicTestRun>& held) {
    if (!held) return;
    // The slot is emptied before the wait, so a test that outlasts the bound is no longer held and
    // a second stop finds nothing.
    std::shared_ptr<MicTestRun> run = std::exchange(held, nullptr);
    run->stop->store(true);
    // A run whose spawn failed has nobody to signal its end; waiting on it would use up the whole
    // bound.
    if (run->has_thread && !run->end->wait_for(hooks.stop_wait))
      log::info(target, "audio: mic-test still opening the microphone — it closes it as soon as the opening returns");
  });
}

void start_mic_test(MicTest& test, const SelectedMic& selected, const MicTestHooks& hooks) {
  stop_mic_test_handle(test, hooks);
  const std::optional<std::string> stored = selected.get();
  auto run = std::make_shared<MicTestRun>();
  platform::Microphones* mics = hooks.microphones ? hooks.microphones : &platform::system_microphones();
  auto emit = emitter(hooks);
  // The thread holds its own shares of the flag and the end signal, so both outlive a run dropped
  // during a slow opening. The microphones are captured as a plain pointer and must outlive the
  // thread.
  auto started = hooks.spawn("zidivar-mic-test", [mics, stored, stop = run->stop, end = run->end, emit] {
    mic_test_worker(*mics, stored, *stop, emit);
    end->signal();
  });
  if (started) {
    // Set before the run enters the slot, where a stop reads it.
    run->has_thread = true;
  } else {
    log::error(target, "audio: could not spawn the mic-test worker ({})", started.error().message());
    emit(-1.0f);
  }
  test.with([&](std::shared_ptr<MicTestRun>& held) {
    // Another start came in between: its test is let go, but told to stop
    // first, so no test keeps the microphone open unheld.
    if (held) held->stop->store(true);
    held = run;
  });
}

void stop_mic_test(MicTest& test, const MicTestHooks& hooks) { stop_mic_test_handle(test, hooks); }

void mic_test_worker(platform::Microphones& microphones, const std::optional<std::string>& stored,
                     const std::atomic<bool>& stop, const std::function<void(float)>& emit_level) {
  auto [packet_sender, packets] = make_channel<AudioPacket>(packet_channel_size);
  auto [returns, return_receiver] = make_channel<AudioPacket>(return_channel_size);
  auto status = std::make_shared<StreamStatus>();
  auto opened = open_input_device(microphones, stored, std::move(packet_sender), std::move(return_receiver), status);
  if (!opened) {
    log::error(target, "audio: mic-test failed to build input stream: {}", opened.error());
    emit_level(-1.0f);
    return;
  }
  if (stop.load()) {
    // Stopped while the opening ran: close at once, report nothing.
    log::info(target, "audio: mic-test stopped");
    return;
  }
  if (auto started = opened->stream->start(); !started) {
    log::error(target, "audio: starting the mic-test stream failed: {}", started.error());
    emit_level(-1.0f);
    return;
  }
  log::info(target, "audio: mic-test started");
  std::vector<float> buffer;
  buffer.reserve(level_buffer);
  auto last_report = Clock::now();
  while (!stop.load()) {
    auto r = packets.recv_for(packet_wait);
    if (r.status == RecvStatus::disconnected) break;
    if (r.status == RecvStatus::received) {
      buffer.insert(buffer.end(), r.value->begin(), r.value->end());
      give_back(returns, std::move(*r.value));
    }
    const auto now = Clock::now();
    // Without packets each wait lasts 50 ms, already past the 45 ms, so a quiet device still gets
    // a level of 0 reported.
    if (now - last_report < report_every) continue;
    double sum = 0;
    for (float s : buffer) sum += static_cast<double>(s) * s;
    // Root mean square of the samples since the last report, capped at 1: samples 0.5 and -0.5
    // give sqrt(0.5 / 2) = 0.5.
    const float level =
        buffer.empty() ? 0.0f : std::min(1.0f, static_cast<float>(std::sqrt(sum / static_cast<double>(buffer.size()))));
    buffer.clear();
    emit_level(level);
    last_report = now;
  }
  opened->stream.reset();
  log::info(target, "audio: mic-test stopped");
}

}  // namespace zidivar_lib::audio
