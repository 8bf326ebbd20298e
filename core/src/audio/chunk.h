#pragma once
// Recorded speech on its way to the chunk transcription worker: the chunk
// record, the channel that carries it, the listen worker's backlog that
// absorbs a slow consumer without ever making the audio thread wait, and the
// drain that delivers a leftover backlog after the session has ended.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/channel.h"
#include "audio/neighbours.h"
#include "audio/session_threads.h"
#include "audio/speech_loss.h"

namespace zidivar_lib::audio {

enum class ChunkKind : std::uint8_t { live = 0, polished = 1, none = 2 };

// One hand-over of 16 kHz mono samples. A consumer takes the samples out
// before it lets a chunk go: a chunk destroyed with samples in it is lost
// speech, counted in its ledger and logged.
struct Chunk {
  std::optional<DeliveryGuard> guard;  // released last, after the samples are freed
  std::vector<std::int16_t> samples;
  SpeechLossLedger* dropped_speech = &speech_destroyed();
  std::uint64_t session_id = 0;
  std::uint32_t trailing_silence_ms = 0;
  bool session_end = false;
  ChunkKind kind = ChunkKind::none;

  Chunk() = default;
  Chunk(Chunk&& other) noexcept;
  Chunk& operator=(Chunk&& other) noexcept;
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  ~Chunk();

  static Chunk audio(std::uint64_t session, std::vector<std::int16_t> samples, ChunkKind kind,
                     std::uint32_t trailing_silence_ms, std::optional<DeliveryGuard> guard);
  // A record without samples that closes the session's chunks; releasing it
  // settles the delivery its guard stands for.
  static Chunk end_marker(std::uint64_t session, std::optional<DeliveryGuard> guard);

  std::vector<std::int16_t> take_samples() { return std::exchange(samples, {}); }

 private:
  void drop();
};

inline constexpr std::size_t chunk_channel_size = 4;

// The sending side of the one chunk channel, living as long as the program;
// each session's worker and each drain send through a clone of it.
struct ChunkChannel {
  static constexpr std::string_view type_name = "zidivar_lib::audio::ChunkChannel";
  explicit ChunkChannel(Sender<Chunk> s) : sender(std::move(s)) {}
  const Sender<Chunk> sender;
};

// The channel; the chunk worker keeps the receiver.
std::pair<Sender<Chunk>, Receiver<Chunk>> make_chunk_channel();

inline constexpr std::uint64_t chunk_backlog_limit = 5'312'000;  // 332 s at 16 kHz

struct ChunkBacklog {
  std::deque<Chunk> chunks;  // in hand-over order
  std::uint64_t samples = 0;
  std::uint64_t dropped = 0;
  std::uint64_t limit = chunk_backlog_limit;
};

// Moves chunks from the front of the backlog into the channel, in order,
// without waiting, until the backlog is empty or the channel full.
void send_chunk(ChunkBacklog& backlog, Sender<Chunk>& sender);

// The backlog first, then the new chunk, so the order stays.
void queue_chunk_with_backlog(ChunkBacklog& backlog, Sender<Chunk>& sender, Chunk chunk);

// Drains running and the samples they hold, process-wide.
struct DrainBook {
  std::atomic<std::uint64_t> running{0};
  std::atomic<std::uint64_t> samples{0};
};
DrainBook& drain_book();

enum class DrainDecision { started, refused, not_started };

struct DrainContext {
  std::shared_ptr<Neighbours> neighbours;
  DrainBook* book = &drain_book();
  SpawnThread spawn = spawn_named_thread;
};

// At the end of a session that was not cancelled, with chunks still in the
// backlog: parks them on a drain thread when at most one other drain runs and
// the held samples stay within the limit; otherwise they are destroyed (and
// so counted as lost). `drain_started` is raised when the drain thread runs.
DrainDecision drain_backlog(ChunkBacklog& backlog, const Sender<Chunk>& sender, std::uint64_t session,
                            std::atomic<bool>& drain_started, const DrainContext& context);

}  // namespace zidivar_lib::audio
