#pragma once
// The one long-lived "zidivar-chunk-stt" thread: every chunk any dictation
// sends (Live phrases, segments of a long Polished recording, the marker that
// ends a session's chunks) is decoded, finished, filed in History and
// delivered here, one after another in the order they were sent. Between two
// chunks of one session it keeps the seam: whether the last typed text ended
// a sentence, the pause it was cut at, and the line breaks it ended with.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/chunk.h"
#include "worker/delivery_seam.h"

namespace zidivar_lib::platform {
class App;
}

namespace zidivar_lib::worker {

inline constexpr std::string_view chunk_thread_name = "zidivar-chunk-stt";

// Pause at a seam (the last chunk's trailing silence plus this one's leading
// silence) from which the next chunk starts a new paragraph.
inline constexpr std::uint32_t seam_paragraph_ms = 1500;

// What a chunk came to when it did not simply arrive: the failure, and the
// History row it concerns, if one was filed.
struct ChunkFailure {
  DictationFailure failure;
  std::optional<std::string> row_id;
};

// The thread body; returns once every sender of the channel is gone.
void chunk_worker(platform::App& app, audio::Receiver<audio::Chunk>& chunks, const DeliverySeam& delivery);

// One chunk, start to finish; its samples are taken out first.
std::optional<ChunkFailure> transcribe_and_inject_chunk(platform::App& app, audio::Chunk& chunk,
                                                        const DeliverySeam& delivery);

// What the user sees of a failed chunk: its outcome in History, the notice,
// the pill's issue and the inject-error event.
void report_chunk_failure(platform::App& app, std::uint64_t session, const ChunkFailure& failure,
                          const DeliverySeam& delivery);

// The set-up hook's body for the thread, with the delivery in force.
void run_chunk_worker(platform::App& app, std::shared_ptr<audio::Receiver<audio::Chunk>> receiver);

// The delivery the running program's chunk worker uses, read when the thread starts;
// empty members take stand-ins.
void install_chunk_delivery(DeliverySeam seam);

}  // namespace zidivar_lib::worker
