/*
 * Reads the process's arguments from the proc file system and asks for its current folder,
 * reporting failure as an empty result.
 */
#include "platform/command_line.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <filesystem>

namespace zidivar_lib::platform {

std::vector<std::string> command_line_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends with a NUL, so an empty one survives as an empty string: the bytes of "a",
  // NUL, NUL, "b", NUL give "a", "" and "b".
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

std::string working_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

}  // namespace zidivar_lib::platform
