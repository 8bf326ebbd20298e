/*
 * Holds the one set of callbacks through which the machine reaches the code around it. Installing
 * a set first fills its empty members with defaults, then swaps it in whole under a mutex; readers
 * get a shared pointer to an immutable set. A thread that took its pointer earlier therefore keeps
 * working with the old set after a swap.
 */
#include "machine/neighbours.h"

#include "audio/mic_test.h"
#include "audio/state.h"
#include "history/ring.h"
#include "history/saver.h"
#include "lib/log.h"
#include "machine/capture_neighbours.h"
#include "machine/closing.h"
#include "machine/machine.h"
#include "platform/shell.h"
#include "verdict/verdict.h"

#include <mutex>

namespace zidivar_lib::machine {
namespace {

// The stand-ins that do nothing, named so the set-up can tell they are still in place.
void no_recovery_window(App&, bool) {}
void no_transcription(App&, Samples, std::optional<transcribe::LoadedModel>, std::uint64_t) {
  log::warn(target, "thinking: this build has no transcription path; the recording is dropped");
}
bool no_caption_model(App&) { return false; }
// Receives and drops the batches until the channel is disconnected, so they don't pile up and the
// caption thread ends together with its senders.
void no_caption_engine(App&, audio::Receiver<Samples> batches, std::uint64_t) {
  while (batches.recv().status != audio::RecvStatus::disconnected) {
  }
}

template <class F, class P>
bool is_stand_in(const std::function<F>& member, P stand_in) {
  const P* target = member.template target<P>();
  return target != nullptr && *target == stand_in;
}

// Fills just the empty members; the linger and finish_wait durations pass through as given.
Neighbours with_stand_ins(Neighbours n) {
  if (!n.spawn) {
    // Narrows spawn_thread's result to success or an error code, so callers get no thread handle
    // to join.
    n.spawn = [](std::string name, std::function<void()> body) -> std::expected<void, std::error_code> {
      auto started = spawn_thread(std::move(name), std::move(body));
      if (!started) return std::unexpected(started.error());
      return {};
    };
  }
  if (!n.reconcile_failure_window) n.reconcile_failure_window = &no_recovery_window;
  if (!n.run_transcription) n.run_transcription = &no_transcription;
  if (!n.file_error_row) {
    n.file_error_row = [](App& app, const std::string& sentence, bool notice) {
      history::push_history(app.state(), history::new_error_row_from_str(
                                             sentence, notice ? history::RowSeverity::notice : history::RowSeverity::problem));
    };
  }
  if (!n.flush_pending_reports) n.flush_pending_reports = [](App& app) { verdict::flush_pending_reports(app.state()); };
  if (!n.finish_session) n.finish_session = &finish_session_result;
  if (!n.stop_mic_test) n.stop_mic_test = [](App& app) { audio::stop_mic_test_handle(app.state().state<audio::MicTest>()); };
  if (!n.start_listen_worker) n.start_listen_worker = &audio::start_listen_worker;
  if (!n.start_queued_listen_thread) {
    n.start_queued_listen_thread = [](std::optional<std::string> mic, std::chrono::steady_clock::time_point pressed) {
      return audio::start_queued_listen_thread(std::move(mic), pressed);
    };
  }
  if (!n.vad_meter_thread) {
    // Wrapped in a lambda because the capture code takes its own set of neighbours, which is built
    // from the app when the thread body runs.
    n.vad_meter_thread = [](App& app, audio::Receiver<audio::MeterFrame> frames,
                            std::shared_ptr<audio::FallbackCell> fallback, std::shared_ptr<audio::PhaseCell> phase,
                            std::uint64_t session) {
      audio::vad_meter_thread(capture_neighbours(app), std::move(frames), std::move(fallback), std::move(phase),
                              session);
    };
  }
  if (!n.preview_model_installed) n.preview_model_installed = &no_caption_model;
  if (!n.preview_engine) n.preview_engine = &no_caption_engine;
  if (!n.processor_count) {
    n.processor_count = []() -> std::optional<unsigned> {
      // A count of 0 means unknown and becomes none; a count of 8 is passed on as 8.
      const unsigned count = usable_processors();
      if (count == 0) return std::nullopt;
      return count;
    };
  }
  return n;
}

struct Installed {
  std::mutex mutex;
  // Filled from the start, so neighbours() can be called before anything is installed.
  std::shared_ptr<const Neighbours> current = std::make_shared<const Neighbours>(with_stand_ins({}));
};
Installed& installed() {
  // Built on first use, which C++ makes safe when several threads arrive at once.
  static Installed slot;
  return slot;
}

}  // namespace

// Replaces the set rather than merging into it: a member left empty here goes back to its default
// even if an earlier install had filled it. The filling is done before the lock is taken.
void install_neighbours(Neighbours n) {
  auto filled = std::make_shared<const Neighbours>(with_stand_ins(std::move(n)));
  std::lock_guard guard(installed().mutex);
  installed().current = std::move(filled);
}

std::shared_ptr<const Neighbours> neighbours() {
  std::lock_guard guard(installed().mutex);
  return installed().current;
}

// Reports the four defaults that do no work. The other members fall back to working code, so they
// aren't listed.
std::vector<std::string_view> neighbours_standing_in() {
  const std::shared_ptr<const Neighbours> n = neighbours();
  std::vector<std::string_view> names;
  if (is_stand_in(n->reconcile_failure_window, &no_recovery_window)) names.push_back("machine: the recovery window");
  if (is_stand_in(n->run_transcription, &no_transcription)) names.push_back("machine: the Polished transcription");
  if (is_stand_in(n->preview_model_installed, &no_caption_model)) names.push_back("machine: the caption model check");
  if (is_stand_in(n->preview_engine, &no_caption_engine)) names.push_back("machine: the caption engine");
  return names;
}

}  // namespace zidivar_lib::machine
