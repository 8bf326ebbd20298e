#pragma once
// Random version-4 UUIDs for row ids and the run tag, from the system's
// secure random source.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <system_error>

namespace zidivar_lib::history {

// Fills the buffer from the system's random source, or answers its error.
using RandomSource = std::function<std::expected<void, std::error_code>(std::span<std::uint8_t>)>;

// Replaces the source (tests make it fail); an empty one restores the system's.
void set_random_source(RandomSource source);

std::expected<void, std::error_code> random_bytes(std::span<std::uint8_t> out);

// Lower-case and hyphenated, 36 characters. A random source that fails ends
// the program: a row without an id could not be told apart from another.
std::string new_uuid_v4();

}  // namespace zidivar_lib::history
