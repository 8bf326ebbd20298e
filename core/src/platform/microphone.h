#pragma once
// The microphones as the core needs them: the input devices and the default
// one, their stream format, a capture stream that hands each buffer of the
// device's own samples to a callback, and notice of devices coming, going and
// the default changing. The real backend speaks to the sound server
// (PulseAudio, or PipeWire through its PulseAudio service).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zidivar_lib::platform {

// One device that can capture. `name` is what the user sees in the desktop's
// sound settings; `uid` names the device to the sound server and never changes
// while the device exists.
struct InputDevice {
  std::optional<std::string> name;  // none when the server gives no name
  std::string uid;
};

// The samples a capture stream of the device carries.
struct StreamFormat {
  double sample_rate = 0;
  std::uint32_t channels = 0;
  bool linear_pcm = true;
  bool is_float = false;
  bool is_signed_integer = false;
  bool packed = true;
  std::uint32_t bits_per_channel = 0;
};

// The sizes, in frames, of the buffers the device hands over.
struct BufferFrameRange {
  double minimum = 0;
  double maximum = 0;
};

enum class SampleType { f32, i16 };

enum class StreamErrorKind {
  device_busy,
  device_changed,
  device_not_available,
  host_unavailable,
  invalid_input,
  permission_denied,
  realtime_denied,
  resource_exhausted,
  stream_invalidated,
  unsupported_configuration,
  unsupported_operation,
  overrun,
  backend_error,
  other,
};

struct StreamRequest {
  std::string device_uid;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleType type = SampleType::f32;
};

// Called on the sound server's own thread, which must never be made to wait.
// Only the callback of the request's sample type is called, once per buffer
// of interleaved samples; errors go to `on_error`.
struct CaptureCallbacks {
  std::function<void(std::span<const float>)> on_f32;
  std::function<void(std::span<const std::int16_t>)> on_i16;
  std::function<void(StreamErrorKind)> on_error;
};

// A built capture stream. Releasing it stops capture; once the destructor has
// returned no callback runs again and the callbacks have been released.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual std::expected<void, std::string> start() = 0;
};

enum class DeviceChange { added, removed, default_changed };

// Notifications last as long as the watch.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

class Microphones {
 public:
  virtual ~Microphones() = default;

  // The system's current default input; none when there is no microphone.
  virtual std::expected<std::optional<InputDevice>, std::string> default_input() = 0;
  // Every device that can capture, in the server's order; outputs' monitors are not microphones.
  virtual std::expected<std::vector<InputDevice>, std::string> input_devices() = 0;
  virtual std::expected<StreamFormat, std::string> input_format(const std::string& uid) = 0;
  virtual std::expected<BufferFrameRange, std::string> buffer_frame_range(const std::string& uid) = 0;
  // The stream is built (the device is reached) but delivers nothing until started.
  virtual std::expected<std::unique_ptr<CaptureStream>, std::string> build_input_stream(const StreamRequest& request,
                                                                                        CaptureCallbacks callbacks) = 0;
  // `listener` runs on the sound server's thread and must not wait.
  virtual std::expected<std::unique_ptr<DeviceWatch>, std::string> watch_devices(
      std::function<void(DeviceChange)> listener) = 0;
};

struct PulseOptions {
  std::optional<std::string> server;  // none: the session's own sound server
  std::string client_name = "ZidiVar";
  std::chrono::milliseconds connect_timeout{3000};  // a server that never answers
};

std::unique_ptr<Microphones> make_pulse_microphones(PulseOptions options = {});

// The process's one connection to the session's sound server, made on first use.
Microphones& system_microphones();

}  // namespace zidivar_lib::platform
