#pragma once
// The microphones the user can choose from, and which one an opening uses.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/microphone.h"

namespace zidivar_lib::audio {

struct InputDeviceEntry {
  std::string name;
  bool is_default = false;  // the name equals the default input's name
  bool chosen = false;      // the device the stored choice opens (command replies only)
  // The name an earlier version stored this device under, where the sound
  // server's naming changed; this platform has had none, so it stays unset.
  std::optional<std::string> earlier_name;
  bool operator==(const InputDeviceEntry&) const = default;
};

// The stored microphone was missing and another one opened.
struct MicFallback {
  std::string chosen;
  std::optional<std::string> using_;  // none when the opened device's name cannot be read
  bool operator==(const MicFallback&) const = default;
};

// The devices as Settings, the first-run tour and the tray list them, in the
// server's order; devices without a name are left out. Never fails: a list
// that cannot be read is empty.
std::vector<InputDeviceEntry> enumerate_input_devices(platform::Microphones& microphones);

// `{name, is_default, chosen}`, keys in that order.
nlohmann::ordered_json to_json(const InputDeviceEntry& entry);

// The device an opening uses, from the stored name (none: the default).
struct DeviceChoice {
  std::string uid;
  std::optional<std::string> name;  // for the log line; none when unreadable
  std::optional<MicFallback> fallback;
};
std::expected<DeviceChoice, std::string> choose_input_device(platform::Microphones& microphones,
                                                             const std::optional<std::string>& stored);

// The sound server asks no permission to record: always granted here.
std::expected<void, std::string> ensure_mic_permission();

// "F32" or "I16" from the device's stream format, or why it cannot be captured.
std::expected<platform::SampleType, std::string> sample_type_of(const platform::StreamFormat& format);
const char* sample_type_name(platform::SampleType type);

inline constexpr std::uint32_t packet_pool_size = 72;
inline constexpr std::uint32_t min_packet_frames = 2048;
inline constexpr std::uint32_t max_packet_frames = 8192;

// A device value cut to a whole number and kept within 0 … 4,294,967,295.
std::uint32_t whole_u32(double value);
// The device's largest buffer kept within 2048 … 8192 frames.
std::uint32_t packet_frames_for(double largest_buffer);

}  // namespace zidivar_lib::audio
