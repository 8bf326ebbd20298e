#pragma once
// Reading a whole file, with the error as the program reports it.
#include <expected>
#include <filesystem>
#include <string>

#include "lib/io_error.h"

namespace zidivar_lib {

std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// As read_file, and the bytes must be UTF-8: otherwise kind InvalidData,
// "stream did not contain valid UTF-8".
std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path);

}  // namespace zidivar_lib
