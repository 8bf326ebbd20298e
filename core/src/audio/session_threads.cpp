/*
 * Carries a session's ending and its reports from worker threads to the rest of the program
 * through Neighbours. An automatic stop is posted from a helper thread; if that thread can't
 * start, file_session_reports tells the user instead. Reports are queued first and then handed to
 * spawn_session_report. Deliveries are counted by a guard that settles them on release.
 */
#include "audio/session_threads.h"

#include <chrono>
#include <thread>

#include "audio/segment_handshake.h"
#include "lib/log.h"
#include "lib/threads.h"

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";

}  // namespace

state::AppState Neighbours::explicit_stop_target(std::uint64_t session, bool live) {
  // Claimed before `live` is looked at: folded into the condition below, the claim would be
  // skipped for live sessions and a segment could still be claimed after the stop.
  const bool segmented = segment_handshake().claim_stop(session);
  return live || segmented ? state::AppState::idle : state::AppState::thinking;
}

std::expected<void, std::error_code> spawn_named_thread(std::string name, std::function<void()> body) {
  auto started = spawn_thread(std::move(name), std::move(body));
  if (!started) return std::unexpected(started.error());
  return {};
}

void spawn_transition_helper(std::shared_ptr<Neighbours> neighbours, std::uint64_t session,
                             state::AppState target_state, std::uint32_t trailing_silence_ms,
                             const SpawnThread& spawn) {
  // The lambda holds its own shared_ptr, so `neighbours` outlives the caller while the detached
  // thread runs.
  auto started = spawn("zidivar-transition", [neighbours, session, target_state, trailing_silence_ms] {
    if (auto posted = neighbours->post_auto_stop(session, target_state, trailing_silence_ms); !posted)
      log::error(target, "audio: could not post the auto-stop to the main thread ({})", posted.error());
  });
  if (started) return;
  log::error(target, "audio: could not spawn the transition helper ({})", started.error().message());
  file_session_reports(*neighbours, session, OutcomeLevel::problem,
                       {"The system refused a new thread, so this recording didn't finish on its own. Press the "
                        "shortcut again to stop it — the audio is still there."});
}

void file_session_reports(Neighbours& neighbours, std::uint64_t session, OutcomeLevel level,
                          const std::vector<std::string>& sentences) {
  // Without sentences the outcome stays as it was and no report is started.
  if (sentences.empty()) return;
  const RowSeverity severity = level < OutcomeLevel::unconfirmed ? RowSeverity::notice : RowSeverity::problem;
  // All sentences go in under one call, and the report is started only after it returns.
  neighbours.with_pending_reports([&](ReportQueue& queue) {
    for (const std::string& sentence : sentences) {
      queue.raise_outcome(session, level);
      queue.queue_session_report({sentence, severity});
    }
  });
  neighbours.spawn_session_report();
}

DeliveryGuard pending_delivery_task(std::shared_ptr<Neighbours> neighbours, std::uint64_t session) {
  // Nothing was counted in this case, so the empty guard has nothing to settle and the count stays
  // balanced.
  if (!neighbours->count_undecided_delivery(session)) return DeliveryGuard();
  return DeliveryGuard(
      [neighbours = std::move(neighbours), session] { neighbours->settle_undecided_delivery(session); });
}

std::atomic<std::uint64_t>& mute_checks_in_flight() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

// The starter must have counted this check already, or the unsigned count would wrap.
void mic_mute_check(std::atomic<std::uint64_t>& in_flight) { in_flight.fetch_sub(1); }

void hold_foreground_watcher(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> verdict) {
  (void)verdict;  // raised only when the front application is known to differ, which cannot be told here
  // Covers a stop raised before the thread got going; the inner check ends the wait within about
  // 100 ms.
  while (!stop->load()) {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (stop->load()) return;
    }
  }
}

}  // namespace zidivar_lib::audio
