/*
 * Turns samples into WAV files on a background thread. The sending side makes an id, registers it
 * as in flight and puts the samples on a bounded queue, or counts the clip as dropped. The writing
 * side takes one clip at a time, writes it and takes the id off the in-flight set. Through that
 * set, clearing the history reaches clips that are not on disk yet. An id must be registered
 * before its clip is sent, since the writer may finish it at once.
 */
#include "recordings/writer.h"

#include <atomic>

#include "lib/atomic_write.h"
#include "lib/events.h"
#include "lib/io_error.h"
#include "lib/log.h"
#include "platform/paths.h"

namespace zidivar_lib::recordings {
namespace {

constexpr std::string_view target = "zidivar_lib::recordings";

// Both values last for the whole process; nothing sets them back, so a writer once reported gone
// stays gone.
std::atomic<std::uint64_t> g_dropped{0};
std::atomic<bool> g_writer_gone{false};

// Low byte first, whatever the machine's own order: 16000, or 0x3E80, becomes 80 3E.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}
void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

// Creates the store and its parents, each folder private.
std::error_code make_store(const std::filesystem::path& store) {
  if (std::error_code error = platform::create_private_folders(store)) return error;
  return {};
}

void drop(bool say_so, bool gone) {
  // fetch_add answers the count before the addition, so one is added to include this clip.
  const std::uint64_t count = g_dropped.fetch_add(1) + 1;
  if (gone) g_writer_gone.store(true);
  if (!say_so) return;
  // A writer that has ended is not a full queue: the log says which it was.
  if (gone) {
    log::warn(target, "recordings: the writer has stopped \u2014 clip not saved ({} dropped this run)", count);
  } else {
    log::warn(target, "recordings: writer queue full \u2014 clip not saved ({} dropped this run)", count);
  }
}

}  // namespace

void InFlightClips::insert(const std::string& id) {
  std::lock_guard guard(mutex_);
  ids_.insert(id);
}

// Both sets change under one lock, the same one marking takes. A clip is therefore either marked
// before this and answered true, or already out of flight and never marked.
bool InFlightClips::finish(const std::string& id) {
  bool was_unwanted = false;
  {
    std::lock_guard guard(mutex_);
    ids_.erase(id);
    was_unwanted = unwanted_.erase(id) > 0;
  }
  // Notified after the lock is released, so a woken waiter does not run straight into it.
  landed_.notify_all();
  return was_unwanted;
}

bool InFlightClips::unwanted(const std::string& id) const {
  std::lock_guard guard(mutex_);
  return unwanted_.contains(id);
}

bool InFlightClips::contains(const std::string& id) const {
  std::lock_guard guard(mutex_);
  return ids_.contains(id);
}

bool InFlightClips::wait_until_empty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Returns at once when the set is already empty. At the deadline the answer is the condition's
  // value then, and clips inserted during the wait prolong it.
  return landed_.wait_until(lock, deadline, [&] { return ids_.empty(); });
}

std::vector<std::string> InFlightClips::mark_all_unwanted() {
  std::lock_guard guard(mutex_);
  // The ids also stay in flight, because the writer still has to finish each of them.
  unwanted_.insert(ids_.begin(), ids_.end());
  return {ids_.begin(), ids_.end()};
}

std::optional<std::filesystem::path> recordings_folder() {
  auto data = platform::data_dir_from_environment();
  if (!data) return std::nullopt;
  return *data / "recordings";
}

std::optional<std::filesystem::path> store_folder() {
  auto folder = recordings_folder();
  if (!folder) return std::nullopt;
  return *folder / "history";
}

std::vector<std::uint8_t> wav_bytes(const std::vector<std::int16_t>& samples) {
  const std::uint64_t data_size = 2 * static_cast<std::uint64_t>(samples.size());
  // Sizes too large for the header's 32-bit fields are held at the maximum instead of wrapping.
  // The second adds the 36 header bytes that follow its own field: 16000 samples give 32000 and
  // 32036.
  const auto data32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_size, 0xFFFFFFFFu));
  const auto riff32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_size + 36, 0xFFFFFFFFu));
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_size);
  put_tag(out, "RIFF");
  put_u32(out, riff32);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  // The format block: 16 bytes long, uncompressed PCM, one channel, 16000 samples a second, 32000
  // bytes a second, 2 bytes per sample frame, 16 bits per sample. Rate, byte rate and frame size
  // must change together, and clip_duration_ms assumes the same values.
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16000);
  put_u32(out, 32000);
  put_u16(out, 2);
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data32);
  for (const std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

// The clip being written has already left the queue, so four more can wait beside it and a fifth
// is refused. A refused message is destroyed along with its samples.
WriterQueue::Send WriterQueue::try_send(ClipMessage message) {
  {
    std::lock_guard guard(mutex_);
    if (receiver_gone_) return Send::gone;
    if (clips_.size() >= writer_queue_capacity) return Send::full;
    clips_.push_back(std::move(message));
  }
  ready_.notify_one();
  return Send::sent;
}

std::optional<ClipMessage> WriterQueue::receive() {
  std::unique_lock lock(mutex_);
  // Waiting on the condition covers spurious wake-ups. Clips still queued after the senders closed
  // are handed out first; only then does the empty queue end the loop.
  ready_.wait(lock, [&] { return !clips_.empty() || senders_gone_; });
  if (clips_.empty()) return std::nullopt;
  ClipMessage next = std::move(clips_.front());
  clips_.pop_front();
  return next;
}

void WriterQueue::close_receiver() {
  std::lock_guard guard(mutex_);
  receiver_gone_ = true;
  clips_.clear();
}

void WriterQueue::close_senders() {
  {
    std::lock_guard guard(mutex_);
    senders_gone_ = true;
  }
  // The flag was set under the lock, so a receiver cannot miss it between testing the condition
  // and falling asleep.
  ready_.notify_all();
}

std::uint64_t dropped_clip_count() { return g_dropped.load(); }
bool writer_gone() { return g_writer_gone.load(); }

// The id is returned even when the clip was dropped, so a row may name a clip that never reaches
// the disk. Callers learn of drops through the counter.
std::optional<std::string> queue_recording(StateRegistry& state, std::vector<std::int16_t> samples) {
  Recordings& recordings = state.state<Recordings>();
  if (!recordings.save.load() || samples.empty()) return std::nullopt;
  std::optional<ClipId> id = new_clip_id();
  if (!id) {
    log::warn(target, "recordings: no random bytes for a clip id \u2014 clip not saved");
    return std::nullopt;
  }
  const std::string text = id->str();
  // Registered before the send: the writer could otherwise finish the clip first, and the late
  // insert would stay in flight for good. Each path that fails to send takes it off again.
  recordings.in_flight.insert(text);
  recordings.queue.with([&](std::shared_ptr<WriterQueue>& queue) {
    if (!queue) {
      // Start-up already said there is no writer.
      recordings.in_flight.finish(text);
      drop(false, true);
      return;
    }
    // Runs inside the queue's lock, which is acceptable because a send never waits for room.
    const WriterQueue::Send sent = queue->try_send(ClipMessage{*id, std::move(samples)});
    if (sent == WriterQueue::Send::sent) return;
    recordings.in_flight.finish(text);
    drop(true, sent == WriterQueue::Send::gone);
  });
  return text;
}

// Runs until the senders have closed and the queue is drained. A failed clip is logged and not
// retried, but still reaches finish below.
void recordings_writer(StateRegistry& state, WriterQueue& queue) {
  Recordings& recordings = state.state<Recordings>();
  while (std::optional<ClipMessage> clip = queue.receive()) {
    const std::string& id = clip->id.str();
    auto store = store_folder();
    // Looked up and created anew for every clip, so a store folder removed while the program runs
    // is made again.
    if (!store) {
      log::warn(target, "recordings: no data directory \u2014 nothing written");
    } else if (std::error_code made = make_store(*store)) {
      log::warn(target, "recordings: could not create the store ({}) \u2014 clip {} not saved", io_error_text(made), id);
    } else {
      const std::filesystem::path file = clip_path(*store, clip->id);
      const std::vector<std::uint8_t> bytes = wav_bytes(clip->samples);
      if (auto written = atomic_write(file, bytes); !written) {
        log::warn(target, "recordings: clip {} could not be written ({})", id, written.error().text());
      } else if (recordings.in_flight.unwanted(id)) {
        // History was cleared while this clip was on its way.
        std::error_code ignored;
        // No saved event is sent for this clip. The removal below then tries once more, and a
        // missing file is no error there.
        std::filesystem::remove(file, ignored);
      } else if (auto told = events::emit_to_all(events::recording_saved, nlohmann::ordered_json::object()); !told) {
        log::warn(target,
                  "recordings: clip {} was saved but the UI could not be told ({}) \u2014 it will appear the next time "
                  "the list is rebuilt",
                  id, told.error());
      }
    }
    // finish stands first in the condition so that it runs even without a store; swapped, such a
    // clip would stay in flight forever.
    if (recordings.in_flight.finish(id) && store) {
      // Marked unwanted after the check above: the file must still go.
      std::error_code ignored;
      std::filesystem::remove(clip_path(*store, clip->id), ignored);
    }
  }
  queue.close_receiver();
}

Worker make_recordings_writer(StateRegistry& state) {
  auto queue = std::make_shared<WriterQueue>();
  Worker worker;
  // Both functions share ownership of the queue, but hold the registry by reference, so the
  // registry must outlive the worker. Until `started` has run, recordings find no queue and count
  // as dropped.
  worker.body = [&state, queue] { recordings_writer(state, *queue); };
  worker.started = [&state, queue] { state.state<Recordings>().queue.set(queue); };
  return worker;
}

}  // namespace zidivar_lib::recordings
