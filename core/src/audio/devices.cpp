/*
 * Lists the microphones, picks the one to open, and turns raw device values into the sample type
 * and packet size for a capture. The choice goes from the stored name to the listed default, and
 * last to the default as the sound server reports it; when a stored name was given but not found,
 * the result carries a fallback record. A failed listing does not end the choice; only the final
 * request for the default can return an error. The functions keep no state between calls.
 */
#include "audio/devices.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/json_limits.h"
#include "lib/log.h"

namespace zidivar_lib::audio {
namespace {

constexpr std::string_view target = "zidivar_lib::audio";

}  // namespace

std::vector<InputDeviceEntry> enumerate_input_devices(platform::Microphones& microphones) {
  std::optional<std::string> default_name;
  if (auto d = microphones.default_input(); d && *d) default_name = (*d)->name;

  std::vector<InputDeviceEntry> entries;
  auto devices = microphones.input_devices();
  if (!devices) return entries;
  for (const platform::InputDevice& device : *devices) {
    if (!device.name) continue;
    // The default is recognised by name alone, so two devices sharing its name are both marked.
    entries.push_back({*device.name, default_name && *default_name == *device.name, false});
  }
  return entries;
}

nlohmann::ordered_json to_json(const InputDeviceEntry& entry) {
  nlohmann::ordered_json j;
  j["name"] = entry.name;
  j["is_default"] = entry.is_default;
  j["chosen"] = entry.chosen;
  return j;
}

std::expected<DeviceChoice, std::string> choose_input_device(platform::Microphones& microphones,
                                                             const std::optional<std::string>& stored) {
  std::optional<std::string> default_uid;
  if (auto d = microphones.default_input(); d && *d) default_uid = (*d)->uid;

  std::vector<platform::InputDevice> devices;
  if (auto listed = microphones.input_devices()) {
    devices = std::move(*listed);
  } else {
    log::warn(target, "audio: listing the input devices failed ({}) — going on without the list", listed.error());
  }

  auto chosen = [](const platform::InputDevice& d, bool fallback, const std::optional<std::string>& stored) {
    DeviceChoice c{d.uid, d.name, std::nullopt};
    // `stored` is dereferenced only when `fallback` is set, which happens only after it was found
    // to hold a value.
    if (fallback) c.fallback = MicFallback{*stored, d.name};
    log::info(target, "audio: input device = '{}'", d.name.value_or("?"));
    return c;
  };

  bool fallback = false;
  if (stored) {
    // When several devices share the stored name, the first in the list wins.
    auto match = std::ranges::find_if(devices, [&](const auto& d) { return d.name.value_or("") == *stored; });
    if (match != devices.end()) return chosen(*match, false, stored);
    log::warn(target, "audio: input device '{}' not found — falling back to default", at_most(*stored));
    fallback = true;
  }
  if (default_uid) {
    // Compares the uid, so another device that merely shares the default's name is not taken for
    // it.
    auto match = std::ranges::find_if(devices, [&](const auto& d) { return d.uid == *default_uid; });
    if (match != devices.end()) return chosen(*match, fallback, stored);
  }

  log::warn(target, "audio: the default input is not in the device list — opening it unpinned");
  // This second answer may differ from the first, and it is used without looking it up in the
  // list.
  auto again = microphones.default_input();
  if (!again) return std::unexpected(again.error());  // the sound server itself could not answer
  if (!*again) return std::unexpected(std::string("no default input device"));
  return chosen(**again, fallback, stored);
}

std::expected<void, std::string> ensure_mic_permission() { return {}; }

std::expected<platform::SampleType, std::string> sample_type_of(const platform::StreamFormat& format) {
  if (!format.linear_pcm) return std::unexpected(std::string("Audio format is not linear PCM"));
  const std::string unsupported = "Sample format is not supported; supported formats are F32 and I16";
  // Float formats return inside this block, so a 64-bit float never reaches the integer check
  // below.
  if (format.is_float) {
    if (format.packed && format.bits_per_channel == 32) return platform::SampleType::f32;
    return std::unexpected(unsupported);
  }
  if (format.is_signed_integer && format.packed && format.bits_per_channel == 16) return platform::SampleType::i16;
  return std::unexpected(unsupported);
}

const char* sample_type_name(platform::SampleType type) { return type == platform::SampleType::f32 ? "F32" : "I16"; }

std::uint32_t whole_u32(double value) {
  if (!(value > 0)) return 0;  // negatives and NaN
  // Checked before the cast, because converting a double outside the target's range is undefined
  // behaviour.
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::trunc(value));
}

// 512 becomes 2048, 4096.7 becomes 4096 and 10000 becomes 8192; a negative or NaN size turns into
// 0 first and so ends at 2048.
std::uint32_t packet_frames_for(double largest_buffer) {
  return std::clamp(whole_u32(largest_buffer), min_packet_frames, max_packet_frames);
}

}  // namespace zidivar_lib::audio
