/*
 * Starts, stops and joins the threads that record a dictation, and brings the recording back
 * through an outcome shared with the thread. A session either starts its worker directly or takes
 * over a queued listener, which opens the microphone early and keeps audio until the arguments
 * arrive over a one-slot channel. Both paths end in listen_worker. listen_session_for must run
 * before the arguments are moved away, since it makes the session and the arguments share the same
 * flags.
 */
#include "audio/listen_session.h"

#include <exception>

#include "lib/log.h"

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";
using Clock = std::chrono::steady_clock;

// Runs `body` and puts what it answers (or why it threw) into `outcome`.
template <class Body>
void record_outcome(ListenOutcome& outcome, Body&& body) {
  try {
    // Runs without the lock, which is held only while the result is stored.
    auto recording = body();
    std::lock_guard lock(outcome.mutex);
    outcome.recording = std::move(recording);
  } catch (const std::exception& e) {
    std::lock_guard lock(outcome.mutex);
    outcome.panic = e.what();
  } catch (...) {
    std::lock_guard lock(outcome.mutex);
    outcome.panic = "unknown exception";
  }
}

std::vector<std::int16_t> join_and_take(ListenSession& session) {
  // No thread means that none was started or that it was already joined, so a second stop or
  // cancel returns an empty recording.
  if (!session.thread) return {};
  session.thread->join();
  session.thread.reset();
  std::lock_guard lock(session.outcome->mutex);
  if (session.outcome->panic) {
    log::error(target, "audio: worker thread panicked: {}", *session.outcome->panic);
    return {};
  }
  return std::move(session.outcome->recording).value_or(std::vector<std::int16_t>{});
}

}  // namespace

ListenSession listen_session_for(ListenArgs& args) {
  ListenSession session;
  // Flags the caller supplied are kept; missing ones are created in `args` itself, so they travel
  // on with the arguments.
  if (!args.stop) args.stop = make_flag();
  if (!args.discard) args.discard = make_flag();
  if (!args.drain_started) args.drain_started = make_flag();
  session.stop = args.stop;
  session.discard = args.discard;
  session.drain = args.drain_started;
  return session;
}

std::expected<void, std::error_code> start_listen_worker(ListenSession& session, ListenArgs args, AudioSource source) {
  struct Job {
    ListenArgs args;
    AudioSource source;
  };
  // If the thread cannot be started, the arguments and the source are destroyed with the job and
  // not given back.
  auto job = std::make_shared<Job>(Job{std::move(args), std::move(source)});
  auto started = spawn_thread(
      "zidivar-listen",
      [outcome = session.outcome, job] {
        record_outcome(*outcome, [&] { return listen_worker(std::move(job->args), std::move(job->source)); });
      },
      ThreadOptions{.detached = false});
  if (!started) return std::unexpected(started.error());
  session.thread = std::move(*started);
  return {};
}

std::vector<std::int16_t> stop_listen_session(ListenSession& session) {
  session.stop->store(true);
  return join_and_take(session);
}

std::vector<std::int16_t> cancel_listen_session(ListenSession& session) {
  // Raised before `stop`, so a worker that has seen `stop` finds `discard` already set.
  session.discard->store(true);
  session.stop->store(true);
  return join_and_take(session);
}

std::vector<std::int16_t> queued_listen_thread(Receiver<QueuedHandOver> hand_over, std::optional<std::string> stored,
                                               Clock::time_point dictation_start, platform::Microphones* microphones) {
  platform::Microphones& mics = microphones ? *microphones : platform::system_microphones();
  auto opened = open_input_stream(mics, stored);
  std::deque<KeptPacket> kept;

  // Moves `opened` and `kept` away, so it can run only once, and each path that calls it returns
  // its result directly. Packets still in the stream's channel travel along and are newer than the
  // kept ones.
  auto run = [&](QueuedHandOver message) {
    message.args.dictation_start = dictation_start;
    if (!message.args.microphones) message.args.microphones = microphones;
    return listen_worker(std::move(message.args), HandedOverStream{std::move(opened), std::move(kept)});
  };
  auto wait_for_hand_over = [&]() -> std::vector<std::int16_t> {
    auto r = hand_over.recv();
    if (r.status != RecvStatus::received) return {};
    return run(std::move(*r.value));
  };

  // A failed open is not reported here: the error stays in `opened` and reaches listen_worker
  // together with the arguments.
  if (!opened) return wait_for_hand_over();

  CaptureInput& input = *opened;
  // The packets are mono, so each second kept costs as many samples as the rate: 48,000 at 48 kHz.
  const std::uint64_t limit = static_cast<std::uint64_t>(input.sample_rate) * queued_seconds_kept;
  std::uint64_t kept_samples = 0;
  for (;;) {
    // Looked at before the audio in each round; with the 20 ms wait below, a silent packet channel
    // holds up the hand-over only briefly.
    auto message = hand_over.try_recv();
    if (message.status == RecvStatus::received) return run(std::move(*message.value));
    if (message.status == RecvStatus::disconnected) {
      log::info(target, "audio: queued dictation cancelled before it started — audio discarded");
      return {};
    }
    auto r = input.packets.recv_for(std::chrono::milliseconds(20));
    // The stream has ended, but the kept audio is still worth handing over, so the thread waits
    // for the arguments without a time limit.
    if (r.status == RecvStatus::disconnected) return wait_for_hand_over();
    if (r.status != RecvStatus::received) continue;
    const std::uint64_t n = r.value->size();
    if (kept_samples + n <= limit) {
      // Copied and not moved, so the pooled packet can go back to the callback with its memory.
      kept.push_back({Clock::now(), std::vector<float>(r.value->begin(), r.value->end())});
      kept_samples += n;
    } else {
      // Once the limit is reached the earlier audio stays, and the packet that does not fit is
      // counted as dropped.
      input.status->dropped_frames.fetch_add(n);
    }
    give_back(input.returns, std::move(*r.value));
  }
}

std::expected<QueuedListener, std::error_code> start_queued_listen_thread(std::optional<std::string> stored,
                                                                          Clock::time_point dictation_start,
                                                                          platform::Microphones* microphones) {
  auto [sender, receiver] = make_channel<QueuedHandOver>(1);
  QueuedListener queued;
  queued.hand_over = std::move(sender);
  auto started = spawn_thread(
      "zidivar-listen",
      [outcome = queued.outcome, receiver = std::make_shared<Receiver<QueuedHandOver>>(std::move(receiver)),
       stored = std::move(stored), dictation_start, microphones]() mutable {
        record_outcome(*outcome, [&] {
          return queued_listen_thread(std::move(*receiver), std::move(stored), dictation_start, microphones);
        });
      },
      ThreadOptions{.detached = false});
  if (!started) return std::unexpected(started.error());
  queued.thread = std::move(*started);
  return queued;
}

std::expected<ListenSession, ListenArgs> hand_over_queued(QueuedListener& queued, ListenArgs args) {
  ListenSession session = listen_session_for(args);
  QueuedHandOver message{std::move(args)};
  // A refused message still holds the arguments, so the caller gets them back with their flags
  // filled in, and `queued` keeps its thread.
  if (queued.hand_over.try_send(message) != SendStatus::sent) return std::unexpected(std::move(message.args));
  session.thread = std::move(queued.thread);
  session.outcome = queued.outcome;
  return session;
}

}  // namespace zidivar_lib::audio
