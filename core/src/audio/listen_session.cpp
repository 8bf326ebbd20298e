#include "audio/listen_session.h"

#include <exception>

#include "lib/log.h"

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";

std::vector<std::int16_t> end_session(ListenSession& session) {
  if (session.stop) session.stop->store(true);
  if (!session.thread) return {};
  session.thread->join();
  session.thread.reset();
  if (!session.outcome) return {};
  std::lock_guard guard(session.outcome->mutex);
  if (session.outcome->panic) {
    log::error(target, "audio: worker thread panicked: {}", *session.outcome->panic);
    return {};
  }
  return std::move(session.outcome->samples);
}

}  // namespace

void run_listen_body(ListenOutcome& outcome, const std::function<std::vector<std::int16_t>()>& body) {
  try {
    auto samples = body();
    std::lock_guard guard(outcome.mutex);
    outcome.samples = std::move(samples);
  } catch (const std::exception& e) {
    std::lock_guard guard(outcome.mutex);
    outcome.panic = e.what();
  } catch (...) {
    std::lock_guard guard(outcome.mutex);
    outcome.panic = "an unknown fault";
  }
}

std::vector<std::int16_t> stop_listen_session(ListenSession& session) { return end_session(session); }

std::vector<std::int16_t> cancel_listen_session(ListenSession& session) {
  if (session.discard) session.discard->store(true);
  return end_session(session);
}

}  // namespace zidivar_lib::audio
