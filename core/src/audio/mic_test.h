#pragma once
// The microphone test: `start_mic_test` opens the chosen microphone exactly as
// a dictation would and reports its loudness about every 45 ms as
// `zidivar://mic-level`, with no voice detection and no transcription;
// `stop_mic_test` ends it. Both run on the thread of the call (the main
// thread for the web UI), so neither waits long: the opening is bounded by
// the sound server's connect timeout, and a stop that finds the test still
// opening leaves it to close the microphone itself once the opening returns.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/session_threads.h"
#include "audio/state.h"
#include "lib/app_state.h"
#include "platform/microphone.h"

namespace zidivar_lib::audio {

// A held test: its stop flag, and whether its thread has ended.
struct MicTestRun {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  struct End {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    void signal();
    bool wait_for(std::chrono::milliseconds bound);
  };
  std::shared_ptr<End> end = std::make_shared<End>();
  bool has_thread = false;
};

struct MicTestHooks {
  platform::Microphones* microphones = nullptr;  // none: the system's
  std::function<void(float)> emit_level;         // none: `emit_mic_level`
  SpawnThread spawn = spawn_named_thread;
  // How long a stop waits for the test's thread before leaving it to end by itself.
  std::chrono::milliseconds stop_wait{400};
};

// Emits `zidivar://mic-level` {level} to every web view; a failed emit is ignored.
void emit_mic_level(float level);

// Takes the held test out, raises its stop flag and waits (bounded) for its thread.
void stop_mic_test_handle(MicTest& test, const MicTestHooks& hooks = {});

void start_mic_test(MicTest& test, const SelectedMic& selected, const MicTestHooks& hooks = {});
void stop_mic_test(MicTest& test, const MicTestHooks& hooks = {});

// Body of "zidivar-mic-test".
void mic_test_worker(platform::Microphones& microphones, const std::optional<std::string>& stored,
                     const std::atomic<bool>& stop, const std::function<void(float)>& emit_level);

}  // namespace zidivar_lib::audio
