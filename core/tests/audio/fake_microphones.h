/*
 * Answers the platform's microphone calls from public fields that a test fills in, and records the
 * stream request that reaches it. Lookups by uid go through find(), so the default, the format and
 * the buffer range agree on one device. A successful build_input_stream() stores the request and
 * the callbacks, start() on the returned stream sets started, and a test then plays the device by
 * calling the callbacks itself. The stream refers back to its fake, which must outlive it.
 */
#pragma once
// A table of devices standing in for the sound server, for the device choice
// and the stream opening; the capture path itself is tested against a real
// PulseAudio daemon.
#include <optional>
#include <string>
#include <vector>

#include "platform/microphone.h"

namespace zidivar_test {

using zidivar_lib::platform::BufferFrameRange;
using zidivar_lib::platform::CaptureCallbacks;
using zidivar_lib::platform::InputDevice;
using zidivar_lib::platform::StreamFormat;
using zidivar_lib::platform::StreamRequest;

// linear_pcm and packed are not set here and keep the defaults of StreamFormat.
inline StreamFormat f32_format(double rate = 48000, std::uint32_t channels = 2) {
  StreamFormat f;
  f.sample_rate = rate;
  f.channels = channels;
  f.is_float = true;
  f.bits_per_channel = 32;
  return f;
}

struct FakeDevice {
  std::optional<std::string> name;
  std::string uid;
  StreamFormat format = f32_format();
  BufferFrameRange range{512, 4096};
};

class FakeMicrophones : public zidivar_lib::platform::Microphones {
 public:
  std::vector<FakeDevice> devices;
  // Empty means no default; a uid that find() cannot resolve gives the same empty answer, not an
  // error.
  std::optional<std::string> default_uid;
  std::optional<FakeDevice> unlisted_default;  // a default the device list does not carry
  bool list_fails = false;
  bool default_fails = false;
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;

  // What the last build received.
  std::optional<StreamRequest> built;
  CaptureCallbacks callbacks;
  bool started = false;

  std::expected<std::optional<InputDevice>, std::string> default_input() override {
    if (default_fails) return std::unexpected(std::string("default unreadable"));
    if (!default_uid) return std::optional<InputDevice>();
    if (const FakeDevice* d = find(*default_uid)) return InputDevice{d->name, d->uid};
    return std::optional<InputDevice>();
  }
  std::expected<std::vector<InputDevice>, std::string> input_devices() override {
    if (list_fails) return std::unexpected(std::string("no list"));
    std::vector<InputDevice> out;
    for (const FakeDevice& d : devices) out.push_back({d.name, d.uid});
    return out;
  }
  std::expected<StreamFormat, std::string> input_format(const std::string& uid) override {
    if (const FakeDevice* d = find(uid)) return d->format;
    return std::unexpected(std::string("no such device"));
  }
  std::expected<BufferFrameRange, std::string> buffer_frame_range(const std::string& uid) override {
    if (const FakeDevice* d = find(uid)) return d->range;
    return std::unexpected(std::string("no such device"));
  }
  std::expected<std::unique_ptr<zidivar_lib::platform::CaptureStream>, std::string> build_input_stream(
      const StreamRequest& request, CaptureCallbacks cb) override {
    // Checked first, so a failed build leaves built and callbacks as they were.
    if (build_error) return std::unexpected(*build_error);
    built = request;
    callbacks = std::move(cb);
    return std::unique_ptr<zidivar_lib::platform::CaptureStream>(new Stream(*this));
  }
  std::expected<std::unique_ptr<zidivar_lib::platform::DeviceWatch>, std::string> watch_devices(
      std::function<void(zidivar_lib::platform::DeviceChange)>) override {
    return std::unexpected(std::string("not watched"));
  }

 private:
  class Stream : public zidivar_lib::platform::CaptureStream {
   public:
    explicit Stream(FakeMicrophones& owner) : owner_(owner) {}
    // Emptying the callbacks destroys what they captured, so the fake keeps nothing of the capture
    // side alive once the stream is gone.
    ~Stream() override { owner_.callbacks = {}; }
    std::expected<void, std::string> start() override {
      if (owner_.start_error) return std::unexpected(*owner_.start_error);
      owner_.started = true;
      return {};
    }

   private:
    FakeMicrophones& owner_;
  };

  // The table is searched before unlisted_default and the first match wins. The pointer reaches
  // into those members, so it is good only until they change.
  const FakeDevice* find(const std::string& uid) const {
    for (const FakeDevice& d : devices)
      if (d.uid == uid) return &d;
    if (unlisted_default && unlisted_default->uid == uid) return &*unlisted_default;
    return nullptr;
  }
};

}  // namespace zidivar_test
