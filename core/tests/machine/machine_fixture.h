/*
 * Drives the dictation machine with its real entry points while everything around it is replaced
 * by recorders. Each effect becomes one line of text, so a test compares strings instead of
 * inspecting collaborators. A task posted from another thread stays queued until the test runs it,
 * whereas one posted by the test's own thread runs inside the post call. Fixture threads are
 * counted, and a listen worker ends only when its stop flag is set or its hand-over channel
 * closes. Teardown therefore ends the sessions first, refuses further posts, waits for the count
 * to fall, and then removes the process-wide hooks.
 */
#pragma once
// A running program for the dictation machine's tests: the start-up state, a
// loaded (engine-less) model, an application whose posted steps run when the
// test says (or on a real GLib main loop), and neighbours that record what
// the machine asked of them, in one ordered list of effects.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/chunk.h"
#include "audio/listen_session.h"
#include "audio/meter.h"
#include "lib/app_handle.h"
#include "app/startup.h"
#include "machine/machine.h"
#include "machine/neighbours.h"
#include "machine/state.h"
#include "machine/trigger.h"
#include "command_table.h"
#include "pill/snapshot_words.h"
#include "pill/update.h"
#include "platform/fake_app.h"
#include "platform/shell.h"
#include "session_open/session_id.h"
#include "support/wait.h"
#include "transcribe/transcriber.h"
#include "updater/service.h"
#include "verdict/history_seam.h"
#include "verdict/verdict.h"

namespace zidivar_test {

// Thread-safe where the machine's threads post and emit while the test reads. The
// test's own thread plays the main thread: what it posts runs at once, as the
// shell runs work posted from its main thread.
class MachineApp final : public FakeApp {
 public:
  // The constructing thread becomes the main thread for post(), so the application has to be built
  // on the thread that runs the test body.
  explicit MachineApp(zidivar_lib::StateRegistry& state) : FakeApp(state), main_(std::this_thread::get_id()) {}

  // Wakes every waiter, because wait_for and run_next_posted share one condition with different
  // predicates and a single wake could reach the wrong one.
  void note(std::string effect) {
    {
      std::lock_guard guard(mutex_);
      effects_.push_back(std::move(effect));
    }
    changed_.notify_all();
  }
  // Returns a copy, so the caller can walk the list while machine threads go on adding to it.
  std::vector<std::string> effects() {
    std::lock_guard guard(mutex_);
    return effects_;
  }
  // Posted tasks stay queued. A thread that is still running can add a line after this, so tests
  // first wait for the late lines they know of.
  void clear() {
    std::lock_guard guard(mutex_);
    effects_.clear();
  }
  // Waits until some effect contains `text`; generous, for loaded machines.
  bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // The list is checked before any sleep, so a limit of zero simply asks whether the text is
    // already there. The match is a substring: "listen 1" is also found in "queued listen 1" and
    // in "listen 17".
    return changed_.wait_for(lock, scaled(limit), [&] {
      for (const auto& e : effects_)
        if (e.find(text) != std::string::npos) return true;
      return false;
    });
  }
  // Waits for posted work and runs it; false when none came in time.
  bool run_next_posted(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, scaled(limit), [&] { return !posted_.empty(); })) return false;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs with the lock released, because the task may note effects or post more work, and both
    // take the same non-recursive mutex.
    task();
    return true;
  }
  // Zero proves that nothing was posted only once the threads that could still post have ended.
  std::size_t posted_count() {
    std::lock_guard guard(mutex_);
    return posted_.size();
  }

  // With a GLib context set, posted work goes to that context's loop.
  GMainContext* glib_context = nullptr;
  // Atomic because teardown or exit() clears it while other threads may be in post(). Once false,
  // a post returns false and its task is dropped without running.
  std::atomic<bool> accepting{true};

  bool post(std::function<void()> task) override {
    if (!accepting) return false;
    // Checked before the GLib branch, so the main thread's own work runs nested in the caller even
    // when a context is set.
    if (std::this_thread::get_id() == main_) {
      task();
      return true;
    }
    if (glib_context) {
      // GLib carries only a plain pointer, so the task lives on the heap until the destroy
      // callback deletes it. G_SOURCE_REMOVE makes the source run once.
      auto* carried = new std::function<void()>(std::move(task));
      g_main_context_invoke_full(
          glib_context, G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
          },
          carried, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      return true;
    }
    {
      std::lock_guard guard(mutex_);
      posted_.push_back(std::move(task));
    }
    changed_.notify_all();
    return true;
  }
  bool loop_running() const override { return accepting; }
  zidivar_lib::platform::ShellResult<> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (event == zidivar_lib::events::pill) {
      const std::string words = pill_words(payload);
      note(words);
      // Called after the line is noted and with no lock held, so the callback may itself wait for
      // effects. The publisher stands still until it returns.
      if (on_pill) on_pill(words);
      return {};
    }
    // The payload is ordered JSON, so keys keep the order they were added in and tests can compare
    // the whole line.
    note(std::string(event) + " " + payload.dump());
    return {};
  }
  // Told of each pill snapshot the program publishes, on the publishing thread.
  std::function<void(const std::string& words)> on_pill;
  zidivar_lib::platform::ShellResult<> emit_to(std::string_view label, std::string_view event,
                                               const nlohmann::ordered_json& payload) override {
    // The label comes first, so a prefix filter on the bare event name leaves these lines out.
    note(std::string(label) + ":" + std::string(event) + " " + payload.dump());
    return {};
  }
  void exit(int) override { accepting = false; }

 private:
  std::thread::id main_;
  // Guards both effects_ and posted_. The on_pill callback and the GLib context are not covered,
  // so set them before other threads start emitting or posting.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> effects_;
  std::deque<std::function<void()>> posted_;
};

// The pill's timers and retry thread are not started: their waits outlast a
// test, and what they do is the pill's own tests' concern.
inline void hold_pill_timers(zidivar_lib::StateRegistry& state) {
  // Reports success but drops the body, so the pill carries on as if its thread had started.
  state.state<zidivar_lib::pill::PillController>().spawn =
      [](std::string, std::function<void()>) -> std::expected<void, std::error_code> { return {}; };
}

inline zidivar_lib::updater::Feed machine_test_feed() {
  return zidivar_lib::updater::Feed::from_values("https://updates.example.test/stable/latest.json",
                                                 "updates.example.test", "https://example.test/download", 0)
      .value();
}

// The registry is new for each test, but the neighbours and the history filer are installed for
// the whole process. Their lambdas hold this fixture's address, which is why the destructor
// replaces both with empty ones.
class MachineTest : public ::testing::Test {
 public:
  using AppState = zidivar_lib::state::AppState;

  MachineTest() : app(state) {
    // Comes first because hold_pill_timers below looks up a pill controller that this constructor
    // does not add itself.
    zidivar_lib::register_startup_state(state, machine_test_feed());
    state.manage<zidivar_lib::AppHandle>(app);
    auto& transcriber = state.manage<zidivar_lib::transcribe::Transcriber>();
    // A default-made model is enough to count as loaded. Setting the cell to nullopt makes the
    // trigger refuse, which one of the press cases uses.
    transcriber.loaded->set(zidivar_lib::transcribe::LoadedModel{});
    // The machine sends through the registry's end. The test keeps the receiving end and so plays
    // the chunk worker.
    auto [sender, receiver] = zidivar_lib::audio::make_chunk_channel();
    state.manage<zidivar_lib::audio::ChunkChannel>(std::move(sender));
    chunks = std::move(receiver);
    hold_pill_timers(state);
    zidivar_lib::machine::install_neighbours(recording_neighbours());
    // Rows the capture side queues reach the history through the verdict's filer.
    zidivar_lib::verdict::set_history_filer({.push_error_row = [this](zidivar_lib::StateRegistry&,
                                                                       const zidivar_lib::verdict::ErrorRow& row) {
      const bool notice = row.severity == zidivar_lib::verdict::RowSeverity::notice;
      app.note(std::string(notice ? "notice row: " : "problem row: ") + row.sentence);
    }});
  }

  ~MachineTest() override {
    // Every session thread ends before the state it points at goes; a newer
    // session's verdict wakes and ends any overlay finish still waiting.
    zidivar_lib::verdict::begin_session(state.state<zidivar_lib::verdict::DeliveryVerdict>(), ~std::uint64_t{0});
    zidivar_lib::machine::cancel_listening(app, "test", zidivar_lib::machine::SessionCheck::unchecked());
    state.state<zidivar_lib::AudioSession>().with([](auto& held) {
      if (held) zidivar_lib::audio::cancel_listen_session(*held);
      held.reset();
    });
    // Set before the wait, so a thread that finishes late has its post refused instead of queuing
    // work that nobody will run.
    app.accepting = false;
    wait_threads_idle();
    zidivar_lib::machine::install_neighbours({});
    zidivar_lib::verdict::set_history_filer({});
  }

  // Neighbours that note each call; a session's worker waits for its stop
  // and hands back one second of samples.
  zidivar_lib::machine::Neighbours recording_neighbours() {
    zidivar_lib::machine::Neighbours n;
    n.spawn = [this](std::string name, std::function<void()> body) -> std::expected<void, std::error_code> {
      // The name is read at each call, so a test can start refusing a thread in the middle of a
      // session.
      if (refused_thread == name) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
      // Counted before the thread exists, otherwise wait_threads_idle could see zero between the
      // spawn and the body's first step.
      ++threads_running;
      std::thread([this, body = std::move(body)] {
        body();
        --threads_running;
      }).detach();
      return {};
    };
    n.reconcile_failure_window = [this](zidivar_lib::platform::App&, bool hide_only) {
      app.note(hide_only ? "recovery window hidden" : "recovery window reconsidered");
    };
    n.run_transcription = [this](zidivar_lib::platform::App&, zidivar_lib::machine::Samples samples,
                                 std::optional<zidivar_lib::transcribe::LoadedModel>, std::uint64_t session) {
      app.note("transcribe " + std::to_string(session) + " " + std::to_string(samples.size()));
      if (on_transcription) on_transcription(session);
    };
    n.file_error_row = [this](zidivar_lib::platform::App&, const std::string& sentence, bool notice) {
      app.note(std::string(notice ? "notice row: " : "problem row: ") + sentence);
    };
    n.finish_session = [this](zidivar_lib::platform::App&, std::uint64_t session, zidivar_lib::StopReason reason,
                              zidivar_lib::verdict::SessionOutcome outcome) {
      app.note("finish " + std::to_string(session) + " " + std::string(zidivar_lib::stop_reason_name(reason)) + " " +
               std::string(zidivar_lib::verdict::outcome_log_word(outcome)));
    };
    // A listen thread of the fixture: counted, refused when the test says,
    // leaving what `body` answers as the session's recording.
    auto listen_thread = [this](std::shared_ptr<zidivar_lib::ListenOutcome> outcome,
                                std::function<zidivar_lib::machine::Samples()> body)
        -> std::expected<zidivar_lib::JoinHandle, std::error_code> {
      if (refused_thread == "zidivar-listen")
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++threads_running;
      return zidivar_lib::spawn_thread(
          "zidivar-listen",
          [this, outcome, body = std::move(body)] {
            // Runs outside the outcome's lock: the body blocks until the session stops, and a
            // reader of the outcome would be stuck that long.
            auto recording = body();
            {
              std::lock_guard lock(outcome->mutex);
              outcome->recording = std::move(recording);
            }
            --threads_running;
          },
          zidivar_lib::ThreadOptions{.detached = false});
    };
    n.start_listen_worker = [this, listen_thread](zidivar_lib::ListenSession& session,
                                                  zidivar_lib::audio::ListenArgs args,
                                                  zidivar_lib::audio::AudioSource)
        -> std::expected<void, std::error_code> {
      auto thread = listen_thread(session.outcome, [this, args] {
        app.note("listen " + std::to_string(args.session_id));
        while (!args.stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return zidivar_lib::machine::Samples(16000, 1);
      });
      if (!thread) return std::unexpected(thread.error());
      session.thread = std::move(*thread);
      return {};
    };
    n.start_queued_listen_thread = [this, listen_thread](std::optional<std::string>,
                                                         std::chrono::steady_clock::time_point)
        -> std::expected<zidivar_lib::audio::QueuedListener, std::error_code> {
      auto [sender, receiver] = zidivar_lib::audio::make_channel<zidivar_lib::audio::QueuedHandOver>(1);
      zidivar_lib::audio::QueuedListener queued;
      queued.hand_over = std::move(sender);
      // std::function needs a copyable callable, so the receiver travels in a shared pointer
      // instead of being moved into the lambda.
      auto carried = std::make_shared<zidivar_lib::audio::Receiver<zidivar_lib::audio::QueuedHandOver>>(
          std::move(receiver));
      auto thread = listen_thread(queued.outcome, [this, carried] {
        app.note("queued microphone open");
        // Blocks until the session hands over its arguments or the sending end is dropped. No
        // value means the queued dictation was given up, so no samples are kept.
        auto received = carried->recv();
        if (!received.value) {
          app.note("queued audio discarded");
          return zidivar_lib::machine::Samples{};
        }
        app.note("queued listen " + std::to_string(received.value->args.session_id));
        while (!received.value->args.stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Twice the 16000 samples of the ordinary worker, so a transcription line shows which of
        // the two listeners recorded.
        return zidivar_lib::machine::Samples(32000, 1);
      });
      if (!thread) return std::unexpected(thread.error());
      queued.thread = std::move(*thread);
      return queued;
    };
    n.stop_mic_test = [](zidivar_lib::platform::App&) {};
    n.vad_meter_thread = [](zidivar_lib::platform::App&,
                            zidivar_lib::audio::Receiver<zidivar_lib::audio::MeterFrame> frames,
                            std::shared_ptr<zidivar_lib::audio::FallbackCell>,
                            std::shared_ptr<zidivar_lib::audio::PhaseCell>, std::uint64_t) {
      // Drains the frames without looking at them until the sender is gone, so no automatic stop
      // starts from here.
      while (frames.recv().status != zidivar_lib::audio::RecvStatus::disconnected) {
      }
    };
    // Copied now, unlike refused_thread: a changed linger or finish_wait takes effect only after
    // reinstall().
    n.linger = linger;
    n.finish_wait = finish_wait;
    return n;
  }

  void reinstall() { zidivar_lib::machine::install_neighbours(recording_neighbours()); }

  void wait_threads_idle() {
    // A worker that is still listening counts too, so with a session open this runs until its
    // limit.
    wait_until([&] { return threads_running.load() == 0; }, generous(), std::chrono::milliseconds(5));
  }

  AppState current() { return zidivar_lib::machine::current_state(app); }
  std::uint64_t session() { return zidivar_lib::machine::current_session(app); }

  // Only the effects that name one of the prefixes, in order.
  std::vector<std::string> effects_of(std::initializer_list<std::string> prefixes) {
    std::vector<std::string> out;
    for (const auto& e : app.effects())
      for (const auto& p : prefixes)
        if (e.rfind(p, 0) == 0) {
          // The break keeps a line that matches two prefixes from being listed twice.
          out.push_back(e);
          break;
        }
    return out;
  }

  // Declared before app, which takes a reference to it on construction, and therefore destroyed
  // after it.
  zidivar_lib::StateRegistry state;
  MachineApp app;
  zidivar_lib::audio::Receiver<zidivar_lib::audio::Chunk> chunks;
  std::atomic<int> threads_running{0};
  std::string refused_thread;
  std::function<void(std::uint64_t)> on_transcription;
  std::chrono::milliseconds linger{4000};
  std::chrono::milliseconds finish_wait{3000};
};

inline std::string state_event(std::string_view name, std::uint64_t session) {
  return "zidivar://state {\"state\":\"" + std::string(name) + "\",\"session_id\":" + std::to_string(session) + "}";
}

}  // namespace zidivar_test
