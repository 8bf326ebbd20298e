#pragma once
// The guards around loading a model: the crash marker that names the model
// whose load is in flight (left behind when the process dies during the load),
// and the machine's memory as the model choice and the load weigh it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/io_error.h"

namespace zidivar_lib::memcheck {

inline constexpr std::string_view crash_marker_name = "model-load.inflight";

// Memory the built-in model needs while it runs, in MB: whisper.cpp's one copy
// of the weights (the image's own pages are given back after the load) and a
// decoding state's caches and work buffers.
inline constexpr std::uint64_t builtin_model_resident_mb = 339;

std::filesystem::path crash_marker_path(const std::filesystem::path& data_dir);

// The marker's text; nothing when there is no marker. A marker that is not
// UTF-8 text is an error of kind InvalidData.
std::expected<std::optional<std::string>, IoError> read_crash_marker(const std::filesystem::path& marker);

// Creates or replaces the marker (owner-only) with the model's file name, no line end.
std::expected<void, IoError> write_crash_marker(const std::filesystem::path& marker, std::string_view name);

// Removes the marker; answers whether it went (a missing marker counts as gone).
bool remove_crash_marker(const std::filesystem::path& marker);

// "MemAvailable" of a /proc/meminfo text, in MB; nothing when it is not there.
std::optional<std::uint64_t> parse_available_mb(std::string_view meminfo);

// Memory the system could give a new load right now, in MB, from /proc/meminfo.
std::optional<std::uint64_t> available_memory_mb();

enum class MemoryVerdict { fits, tight, cannot_tell };

// "fits", "tight" or "cannot-tell".
std::string_view verdict_name(MemoryVerdict verdict);

// Fits when the available memory covers the requirement, tight when it does
// not; cannot tell when either figure is unknown.
MemoryVerdict memory_verdict(std::optional<std::uint64_t> required_mb, std::optional<std::uint64_t> available_mb);

}  // namespace zidivar_lib::memcheck
