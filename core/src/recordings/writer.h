#pragma once
// Saving a dictation's audio as a WAV clip without making the dictation wait:
// the clip gets its id at once and one background thread writes it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/threads.h"
#include "lib/state_registry.h"
#include "recordings/clip_id.h"
#include "recordings/state.h"

namespace zidivar_lib::recordings {

inline constexpr std::size_t writer_queue_capacity = 4;

// recordings/history in the data folder; none without a data folder.
std::optional<std::filesystem::path> store_folder();
std::optional<std::filesystem::path> recordings_folder();

// 44-byte header and the samples, 16 kHz mono 16-bit little-endian.
std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples);

struct ClipMessage {
  ClipId id;
  std::vector<std::int16_t> samples;
};

// A bounded multi-producer queue; a send never waits.
class WriterQueue {
 public:
  enum class Send { sent, full, gone };
  Send try_send(ClipMessage message);
  // Blocks for the next clip; none once closed and empty.
  std::optional<ClipMessage> receive();
  // The writer has ended: later sends answer gone.
  void close_receiver();
  // No more sends will come: the writer ends once the queue is empty.
  void close_senders();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ClipMessage> clips_;
  bool receiver_gone_ = false;
  bool senders_gone_ = false;
};

// Clips that could not be handed over this run, and whether the writer is gone.
std::uint64_t dropped_clip_count();
bool writer_gone();

// The dictation code's hand-over: the clip id for the row, or none when
// saving is off or there are no samples.
std::optional<std::string> queue_recording(StateRegistry& state, std::vector<std::int16_t> samples);

// The body of "zidivar-recordings".
void recordings_writer(StateRegistry& state, WriterQueue& queue);

// The writer as the set-up hook starts it; `started` gives Recordings its sender.
Worker make_recordings_writer(StateRegistry& state);

}  // namespace zidivar_lib::recordings
