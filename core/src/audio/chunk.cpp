/*
 * Moves recorded speech toward the chunk channel without blocking the caller, and accounts for
 * samples that cannot be delivered. queue_chunk_with_backlog and send_chunk use try_send and park
 * what does not fit in the backlog; at session end drain_backlog moves the leftovers into a
 * DrainJob whose own thread may wait for room. Losses surface in two ways: a Chunk destroyed with
 * samples enters them in its ledger, while a drain that finds the channel closed takes the samples
 * out and reports the sum itself. The DrainBook limits how many drains run and how much they hold.
 */
#include "audio/chunk.h"

#include "lib/log.h"

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";

// Only counts and logs; the samples stay in `chunk`, whose destruction then enters them in its
// ledger.
void lose_disconnected(ChunkBacklog& backlog, Chunk& chunk) {
  const std::uint64_t n = chunk.samples.size();
  backlog.dropped += n;
  log::warn(target, "audio: chunk queue disconnected — {} samples lost", n);
}

void join_backlog(ChunkBacklog& backlog, Chunk chunk) {
  const std::uint64_t n = chunk.samples.size();
  // A chunk that lands exactly on the limit is kept. With the default limit of 5,312,000 and
  // 5,300,000 samples queued, 12,000 more fit, while a chunk of 12,001 is dropped whole.
  if (backlog.samples + n > backlog.limit) {
    backlog.dropped += n;
    log::warn(target, "audio: chunk backlog full ({} samples) — dropping {} samples of speech", backlog.samples, n);
    return;  // `chunk` is destroyed with its samples, which counts them
  }
  backlog.samples += n;
  backlog.chunks.push_back(std::move(chunk));
}

// This drain's place in the bookkeeping, given back however the drain ends.
class DrainTicket {
 public:
  DrainTicket(DrainBook& book, std::uint64_t samples) : book_(&book), samples_(samples) {}
  // The moved-from ticket loses its book pointer, so the amounts are subtracted once however often
  // the ticket moves on its way into the job.
  DrainTicket(DrainTicket&& other) noexcept : book_(std::exchange(other.book_, nullptr)), samples_(other.samples_) {}
  DrainTicket(const DrainTicket&) = delete;
  DrainTicket& operator=(const DrainTicket&) = delete;
  DrainTicket& operator=(DrainTicket&&) = delete;
  ~DrainTicket() {
    if (!book_) return;
    book_->samples.fetch_sub(samples_);
    book_->running.fetch_sub(1);
  }

 private:
  DrainBook* book_;
  std::uint64_t samples_;
};

// Everything a drain thread owns. Dropped without running, it destroys its
// chunks (counting them), settles its marker and gives its ticket back. Members
// go in reverse order: the bookkeeping is undone before the sender goes, so a
// chunk worker that sees the channel close finds the drain already gone.
struct DrainJob {
  std::shared_ptr<Neighbours> neighbours;
  Sender<Chunk> sender;
  DrainTicket ticket;
  std::deque<Chunk> chunks;
  Chunk marker;
  std::uint64_t session = 0;
};

void chunk_drain_thread(DrainJob& job) {
  std::uint64_t lost = 0;
  bool closed = false;
  for (Chunk& chunk : job.chunks) {
    // A failed send leaves the samples in `chunk`. Once `closed` is set, later chunks skip the
    // send, since a channel whose receiver is gone does not reopen.
    if (!closed && job.sender.send(chunk) == SendStatus::sent) continue;
    closed = true;
    // Counted here and reported by this drain alone, not again as destroyed speech.
    lost += chunk.take_samples().size();
  }
  job.chunks.clear();
  // The marker goes last, so the consumer meets it after these chunks. If it is not sent, it stays
  // in the job and its guard is released with the job.
  if (!closed) job.sender.send(job.marker);
  if (lost > 0) {
    log::warn(target, "audio: chunk queue closed while draining — {} samples lost", lost);
    job.neighbours->file_problem_row(job.session, lost_speech_sentence(lost));
  }
}

}  // namespace

Chunk::Chunk(Chunk&& other) noexcept
    : guard(std::move(other.guard)),
      samples(std::exchange(other.samples, {})),
      dropped_speech(other.dropped_speech),
      session_id(other.session_id),
      trailing_silence_ms(other.trailing_silence_ms),
      session_end(other.session_end),
      kind(other.kind) {
  // A moved-from optional stays engaged; without the reset the source would still hold a hollow
  // guard.
  other.guard.reset();
}

Chunk& Chunk::operator=(Chunk&& other) noexcept {
  if (this != &other) {
    // Samples this object still holds are counted as lost here, before they are overwritten.
    drop();
    guard = std::move(other.guard);
    other.guard.reset();
    samples = std::exchange(other.samples, {});
    dropped_speech = other.dropped_speech;
    session_id = other.session_id;
    trailing_silence_ms = other.trailing_silence_ms;
    session_end = other.session_end;
    kind = other.kind;
  }
  return *this;
}

Chunk::~Chunk() { drop(); }

void Chunk::drop() {
  if (!samples.empty()) {
    // A null ledger skips the count but not the log line.
    if (dropped_speech) dropped_speech->add(session_id, samples.size());
    log::warn("zidivar_lib", "chunk (session {}): {} samples destroyed before transcription", session_id,
              samples.size());
  }
  samples = {};
  guard.reset();
}

Chunk Chunk::audio(std::uint64_t session, std::vector<std::int16_t> samples, ChunkKind kind,
                   std::uint32_t trailing_silence_ms, std::optional<DeliveryGuard> guard) {
  Chunk c;
  c.guard = std::move(guard);
  c.samples = std::move(samples);
  c.session_id = session;
  c.trailing_silence_ms = trailing_silence_ms;
  c.kind = kind;
  return c;
}

Chunk Chunk::end_marker(std::uint64_t session, std::optional<DeliveryGuard> guard) {
  Chunk c;
  c.guard = std::move(guard);
  c.session_id = session;
  c.session_end = true;
  c.kind = ChunkKind::none;
  return c;
}

std::pair<Sender<Chunk>, Receiver<Chunk>> make_chunk_channel() { return make_channel<Chunk>(chunk_channel_size); }

void send_chunk(ChunkBacklog& backlog, Sender<Chunk>& sender) {
  while (!backlog.chunks.empty()) {
    Chunk& front = backlog.chunks.front();
    // Read before the send, because a chunk that was taken has no samples left to count.
    const std::uint64_t n = front.samples.size();
    const SendStatus status = sender.try_send(front);
    if (status == SendStatus::full) return;
    backlog.samples -= n;
    // With the receiver gone the loop runs on, so one call empties the whole backlog and counts it
    // as dropped.
    if (status == SendStatus::disconnected) lose_disconnected(backlog, front);
    backlog.chunks.pop_front();  // sent: an empty shell; disconnected: destroyed and counted
  }
}

void queue_chunk_with_backlog(ChunkBacklog& backlog, Sender<Chunk>& sender, Chunk chunk) {
  send_chunk(backlog, sender);
  // Anything still waiting is older than the new chunk, which would overtake it if it went
  // straight to the channel.
  if (!backlog.chunks.empty()) {
    join_backlog(backlog, std::move(chunk));
    return;
  }
  switch (sender.try_send(chunk)) {
    case SendStatus::sent:
      return;
    case SendStatus::full:
      // A refused try_send leaves the chunk intact, so it can still be parked.
      join_backlog(backlog, std::move(chunk));
      return;
    case SendStatus::disconnected:
      lose_disconnected(backlog, chunk);
      return;  // destroyed here, and counted
  }
}

DrainBook& drain_book() {
  static DrainBook book;
  return book;
}

DrainDecision drain_backlog(ChunkBacklog& backlog, const Sender<Chunk>& sender, std::uint64_t session,
                            std::atomic<bool>& drain_started, const DrainContext& context) {
  std::uint64_t samples = 0;
  for (const Chunk& c : backlog.chunks) samples += c.samples.size();
  log::info(target, "audio: {} chunk(s) ({} samples) still queued at session end — draining off-thread",
            backlog.chunks.size(), samples);

  DrainBook& book = *context.book;
  // The claim is entered before the limits are checked, so of two drains starting at once the
  // later one sees the earlier.
  const std::uint64_t running_before = book.running.fetch_add(1);
  const std::uint64_t held = book.samples.fetch_add(samples) + samples;
  DrainTicket ticket(book, samples);
  std::deque<Chunk> chunks = std::exchange(backlog.chunks, {});
  backlog.samples = 0;

  // A previous count of 1 makes this the second drain, which may go on; 2 makes it a third, which
  // is refused. `held` includes this drain: 4,000,000 samples already held plus 1,500,000 here
  // make 5,500,000, above 5,312,000, so that is refused too.
  if (running_before > 1 || held > chunk_backlog_limit) {
    log::warn(target, "audio: {} drain(s) already holding {} samples — refusing to park {} more", running_before,
              held - samples, samples);
    return DrainDecision::refused;  // the ticket is given back and the chunks destroyed here
  }

  // The job can be moved but not copied, so it sits behind a shared_ptr, which keeps the thread's
  // function copyable.
  auto job = std::make_shared<DrainJob>(
      DrainJob{context.neighbours, sender, std::move(ticket), std::move(chunks),
               Chunk::end_marker(session, pending_delivery_task(context.neighbours, session)), session});
  auto started = context.spawn("zidivar-chunk-drain", [job]() mutable {
    chunk_drain_thread(*job);
    // Lets go of the job as soon as the work ends, not when the function object is destroyed.
    job.reset();
  });
  if (!started) {
    log::error(target, "audio: could not spawn chunk drain thread ({}) — queued audio lost", started.error().message());
    return DrainDecision::not_started;  // the job ends here: chunks destroyed and counted, marker settled
  }
  // Raised only on this path; a refused or failed drain leaves the flag as it was.
  drain_started.store(true);
  return DrainDecision::started;
}

}  // namespace zidivar_lib::audio
