/*
 * Turns the device's interleaved samples into mono float packets and passes them to a consumer,
 * reusing a fixed stock of packets. open_input_stream makes two channels, one for filled packets
 * and one for emptied ones, gives the callback side its ends and returns the others in
 * CaptureInput. The callback has no caller to report to, so losses and stream errors are left in
 * the shared StreamStatus. The consumer has to return packets through give_back, or the stock runs
 * out and frames are dropped.
 */
#include "audio/capture.h"

#include <algorithm>

#include "lib/log.h"

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";

using Clock = std::chrono::steady_clock;

}  // namespace

// Reserves each packet's full size up front, since deliver puts at most packet_frames samples into
// one and should not have to grow it inside the callback.
std::vector<AudioPacket> make_packet_pool(std::uint32_t packet_frames) {
  std::vector<AudioPacket> pool(packet_pool_size);
  for (AudioPacket& p : pool) p.reserve(packet_frames);
  return pool;
}

// A channel count of 0 is taken as 1, because deliver divides by it.
CaptureClosure::CaptureClosure(Sender<AudioPacket> packets, Receiver<AudioPacket> returns,
                               std::shared_ptr<StreamStatus> status, std::uint16_t channels,
                               std::uint32_t packet_frames, std::vector<AudioPacket> spare)
    : packets_(std::move(packets)),
      returns_(std::move(returns)),
      status_(std::move(status)),
      channels_(channels == 0 ? 1 : channels),
      packet_frames_(packet_frames),
      spare_(std::move(spare)) {
  // Room for every packet that may come back, so taking them in never allocates.
  spare_.reserve(std::max<std::size_t>(spare_.size(), return_channel_size));
}

void CaptureClosure::capture_callback_f32(std::span<const float> interleaved) { deliver(interleaved, 1.0f); }

// Full scale is 32767, so 32767 becomes 1.0 and -32768 lands just below -1.0.
void CaptureClosure::capture_callback_i16(std::span<const std::int16_t> interleaved) { deliver(interleaved, 32767.0f); }

// Averages the channels of each frame into one sample and scales it in the same division. A 16-bit
// stereo frame of 16384 and 0 gives 16384 / (2 × 32767), about 0.25.
template <class Sample>
void CaptureClosure::deliver(std::span<const Sample> interleaved, float scale) {
  // Takes in whatever the consumer has returned, without waiting, before any packet is needed.
  // Every status but received ends the loop.
  for (;;) {
    auto back = returns_.try_recv();
    if (back.status != RecvStatus::received) break;
    spare_.push_back(std::move(*back.value));
  }

  const std::size_t c = channels_;
  // Whole frames only: 7 samples on 2 channels make 3 frames and the last sample is ignored.
  const std::size_t frames = interleaved.size() / c;
  const float divisor = static_cast<float>(c) * scale;
  std::size_t position = 0;
  // A buffer longer than one packet is split: with packets of 480, 1000 frames go out as 480, 480
  // and 40.
  while (position < frames) {
    // With no spare packet the rest of the buffer is counted as lost instead of allocating a new
    // one. In the same example, a single spare sends 480 frames and drops 520.
    if (spare_.empty()) {
      status_->dropped_frames.fetch_add(frames - position);
      return;
    }
    AudioPacket packet = std::move(spare_.back());
    spare_.pop_back();
    packet.clear();
    const std::size_t count = std::min<std::size_t>(frames - position, packet_frames_);
    for (std::size_t f = position; f < position + count; ++f) {
      const Sample* frame = interleaved.data() + f * c;
      float sum = 0.0f;
      for (std::size_t ch = 0; ch < c; ++ch) sum += static_cast<float>(frame[ch]);
      packet.push_back(sum / divisor);
    }
    // Counts on a refused send leaving the packet here, so it goes back to the spares. The
    // position has not moved yet, so this packet's frames are in the dropped count too.
    if (packets_.try_send(packet) != SendStatus::sent) {
      spare_.push_back(std::move(packet));
      status_->dropped_frames.fetch_add(frames - position);
      return;
    }
    position += count;
  }
}

// Sorts stream errors into three outcomes: ignored, counted as an overrun, or stored as a failure.
// A later failure overwrites an earlier one, and a kind not listed counts as failed.
void stream_error_handler(StreamStatus& status, platform::StreamErrorKind kind) {
  using K = platform::StreamErrorKind;
  switch (kind) {
    case K::device_changed:
    case K::realtime_denied:
      return;
    case K::device_not_available:
      status.failure.store(static_cast<std::uint8_t>(StreamFailure::device_gone));
      return;
    case K::overrun:
      status.overruns.fetch_add(1);
      return;
    default:
      status.failure.store(static_cast<std::uint8_t>(StreamFailure::failed));
      return;
  }
}

// Finds the device and its format, then builds the stream around a CaptureClosure. The first step
// that fails returns its own error text. The stream comes back not yet started; open_input_stream
// starts it.
std::expected<OpenedDevice, std::string> open_input_device(platform::Microphones& microphones,
                                                           const std::optional<std::string>& stored,
                                                           Sender<AudioPacket> packets, Receiver<AudioPacket> returns,
                                                           std::shared_ptr<StreamStatus> status) {
  const auto began = Clock::now();
  // The clock is already running, so time spent on the permission counts towards device_lookup.
  if (auto permitted = ensure_mic_permission(); !permitted) return std::unexpected(permitted.error());

  auto choice = choose_input_device(microphones, stored);
  if (!choice) return std::unexpected(choice.error());

  auto format = microphones.input_format(choice->uid);
  if (!format) return std::unexpected(format.error());
  const std::uint32_t rate = whole_u32(format->sample_rate);
  // Limited before narrowing, because 65536 cut to 16 bits would become 0.
  const auto channels = static_cast<std::uint16_t>(std::min<std::uint32_t>(format->channels, 0xffff));
  auto type = sample_type_of(*format);
  if (!type) return std::unexpected(type.error());

  auto range = microphones.buffer_frame_range(choice->uid);
  if (!range) return std::unexpected(range.error());
  // Sized from the largest buffer the device reports, and used both for the pool's reservations
  // and for the split in deliver.
  const std::uint32_t packet_frames = packet_frames_for(range->maximum);
  log::info(target, "audio: stream config = {} Hz / {} ch / {}", rate, channels, sample_type_name(*type));
  log::info(target, "audio: packet pool = {} × {} frames", packet_pool_size, packet_frames);

  OpenedDevice opened;
  opened.sample_rate = rate;
  opened.fallback = std::move(choice->fallback);
  const auto looked_up = Clock::now();
  opened.device_lookup = looked_up - began;

  // The status is copied, not moved, because the error callback below needs it as well.
  auto closure = std::make_shared<CaptureClosure>(std::move(packets), std::move(returns), status, channels,
                                                  packet_frames, make_packet_pool(packet_frames));
  platform::CaptureCallbacks callbacks;
  // Only the callback matching the sample type is set; the stream is built with that same type.
  if (*type == platform::SampleType::f32)
    callbacks.on_f32 = [closure](std::span<const float> s) { closure->capture_callback_f32(s); };
  else
    callbacks.on_i16 = [closure](std::span<const std::int16_t> s) { closure->capture_callback_i16(s); };
  callbacks.on_error = [status](platform::StreamErrorKind kind) { stream_error_handler(*status, kind); };
  closure.reset();  // the stream holds the only reference from here on

  auto stream = microphones.build_input_stream({choice->uid, rate, channels, *type}, std::move(callbacks));
  if (!stream) return std::unexpected(stream.error());
  opened.stream = std::move(*stream);
  opened.stream_build = Clock::now() - looked_up;
  return opened;
}

std::expected<CaptureInput, std::string> open_input_stream(platform::Microphones& microphones,
                                                           const std::optional<std::string>& stored) {
  auto [packet_sender, packet_receiver] = make_channel<AudioPacket>(packet_channel_size);
  auto [return_sender, return_receiver] = make_channel<AudioPacket>(return_channel_size);
  auto status = std::make_shared<StreamStatus>();

  // The callback side takes the packet sender and the return receiver; the opposite ends stay here
  // for the consumer. The status is shared by both sides.
  auto opened = open_input_device(microphones, stored, std::move(packet_sender), std::move(return_receiver), status);
  if (!opened) {
    log::error(target, "audio: failed to build input stream: {}", opened.error());
    return std::unexpected(opened.error());
  }

  const auto before = Clock::now();
  // On failure the opened device goes out of scope here, and the stream with it.
  if (auto started = opened->stream->start(); !started) {
    log::error(target, "audio: starting the input stream failed: {}", started.error());
    return std::unexpected(started.error());
  }
  const auto after = Clock::now();

  CaptureInput input;
  input.packets = std::move(packet_receiver);
  input.returns = std::move(return_sender);
  input.fallback = std::move(opened->fallback);
  input.status = std::move(status);
  input.sample_rate = opened->sample_rate;
  input.device_lookup = opened->device_lookup;
  input.stream_build = opened->stream_build;
  input.stream_start = std::max(after - before, Clock::duration::zero());
  // The moment start returned, not the moment it was asked for.
  input.started_at = after;
  input.stream = std::move(opened->stream);
  return input;
}

// Feeds the loop at the top of deliver. A refused packet is lost to the stock for good, since
// nothing makes a replacement.
void give_back(Sender<AudioPacket>& returns, AudioPacket&& packet) {
  AudioPacket p = std::move(packet);
  returns.try_send(p);  // refused: `p` is released here
}

}  // namespace zidivar_lib::audio
