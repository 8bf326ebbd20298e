#pragma once
// Reading a whole file, with the error as the program reports it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

#include "lib/io_error.h"

namespace zidivar_lib {

inline constexpr std::size_t no_read_limit = std::numeric_limits<std::size_t>::max();

// A file larger than `max_bytes` is not read: kind FileTooLarge, "the file is
// larger than ZidiVar reads ({} MB)". Each reader's limit is far above what
// the program itself writes, so only a foreign or damaged file meets it.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path, std::size_t max_bytes = no_read_limit);

// As read_file, and the bytes must be UTF-8: otherwise kind InvalidData,
// "stream did not contain valid UTF-8".
std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes = no_read_limit);

}  // namespace zidivar_lib
