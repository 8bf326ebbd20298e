/*
 * Checks a file name's length, fixed ends and characters without touching the disk.
 */
#include "updater/kept_installer.h"

#include <algorithm>

namespace zidivar_lib::updater {

bool is_kept_installer_name(std::string_view name) {
  constexpr std::string_view head = "zidivar-";
  constexpr std::string_view tail = ".installer";
  // The fixed ends take 8 and 10 bytes, so these bounds leave a version of 1 to 32 bytes.
  if (name.size() < 19 || name.size() > 50 || !name.starts_with(head) || !name.ends_with(tail)) return false;
  const std::string_view version = name.substr(head.size(), name.size() - head.size() - tail.size());
  return std::ranges::all_of(version, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
           c == '-';
  });
}

}  // namespace zidivar_lib::updater
