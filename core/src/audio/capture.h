#pragma once
// A running capture stream whose samples reach a consumer thread in pooled
// packets. The callback on the sound server's thread never waits and, once the
// stream runs, never allocates: every packet exists before the stream starts
// and moves back and forth between the callback and the consumer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/channel.h"
#include "audio/devices.h"
#include "platform/microphone.h"

namespace zidivar_lib::audio {

// Mono samples at the device's own rate.
using AudioPacket = std::vector<float>;

inline constexpr std::size_t packet_channel_size = 64;
inline constexpr std::size_t return_channel_size = 72;

enum class StreamFailure : std::uint8_t { running = 0, device_gone = 1, failed = 2 };

// Shared by the callback, the error handler and the consumer.
struct StreamStatus {
  std::atomic<std::uint64_t> dropped_frames{0};  // mono samples at the device rate that could not be delivered
  std::atomic<std::uint64_t> overruns{0};
  std::atomic<std::uint8_t> failure{0};  // a StreamFailure; the last report wins

  StreamFailure failure_cell() const { return static_cast<StreamFailure>(failure.load()); }
};

// The pool: 72 empty packets with room for `packet_frames` samples each.
std::vector<AudioPacket> make_packet_pool(std::uint32_t packet_frames);

// The callback's side of the stream: it turns each device buffer into mono packets.
class CaptureClosure {
 public:
  CaptureClosure(Sender<AudioPacket> packets, Receiver<AudioPacket> returns, std::shared_ptr<StreamStatus> status,
                 std::uint16_t channels, std::uint32_t packet_frames, std::vector<AudioPacket> spare);

  void capture_callback_f32(std::span<const float> interleaved);
  void capture_callback_i16(std::span<const std::int16_t> interleaved);

  std::size_t spare_packets() const { return spare_.size(); }

 private:
  template <class Sample>
  void deliver(std::span<const Sample> interleaved, float scale);

  Sender<AudioPacket> packets_;
  Receiver<AudioPacket> returns_;
  std::shared_ptr<StreamStatus> status_;
  std::uint16_t channels_;
  std::uint32_t packet_frames_;
  std::vector<AudioPacket> spare_;
};

void stream_error_handler(StreamStatus& status, platform::StreamErrorKind kind);

// What opening the device finds and builds (a stream not yet started).
struct OpenedDevice {
  std::unique_ptr<platform::CaptureStream> stream;
  std::uint32_t sample_rate = 0;
  std::optional<MicFallback> fallback;
  std::chrono::nanoseconds device_lookup{0};
  std::chrono::nanoseconds stream_build{0};
};

// Permission, device choice, stream format and packet size, then the pool and
// the stream build. Runs on the thread that opens the microphone.
std::expected<OpenedDevice, std::string> open_input_device(platform::Microphones& microphones,
                                                           const std::optional<std::string>& stored,
                                                           Sender<AudioPacket> packets, Receiver<AudioPacket> returns,
                                                           std::shared_ptr<StreamStatus> status);

// An open, started capture stream with its channels. Releasing it stops
// capture; the packet channel then reports disconnected.
struct CaptureInput {
  Receiver<AudioPacket> packets;
  Sender<AudioPacket> returns;
  std::optional<MicFallback> fallback;
  std::shared_ptr<StreamStatus> status;
  std::uint32_t sample_rate = 0;
  std::chrono::nanoseconds device_lookup{0};
  std::chrono::nanoseconds stream_build{0};
  std::chrono::nanoseconds stream_start{0};
  std::chrono::steady_clock::time_point started_at;
  std::unique_ptr<platform::CaptureStream> stream;  // last, so it is released first
};

std::expected<CaptureInput, std::string> open_input_stream(platform::Microphones& microphones,
                                                           const std::optional<std::string>& stored);

// Hands a finished packet back to the callback without waiting; a refused
// return releases it, and the pool is one packet smaller.
void give_back(Sender<AudioPacket>& returns, AudioPacket&& packet);

}  // namespace zidivar_lib::audio
