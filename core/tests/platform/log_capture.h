#pragma once
// Collects the lines the program logs at information level and above, for
// tests that check what is said. The first logger installed in a process
// stays, so the capture installs itself once and is shared.
#include <mutex>
#include <string>
#include <vector>

#include "lib/logger.h"

namespace zidivar_test {

class LogCapture {
 public:
  // False when another logger was installed first in this process.
  static bool active() { return installed(); }
  static void clear() {
    std::lock_guard guard(mutex());
    lines().clear();
  }
  static std::vector<std::string> taken() {
    std::lock_guard guard(mutex());
    return lines();
  }
  static bool contains(const std::string& text) {
    for (const std::string& line : taken()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void sink(zidivar_lib::log::Level, std::string_view, std::string_view message) {
    std::lock_guard guard(mutex());
    lines().emplace_back(message);
  }
  static bool installed() {
    static const bool ok = [] {
      auto parsed = zidivar_lib::logging::parse_filter("info");
      return zidivar_lib::logging::install(std::make_unique<zidivar_lib::logging::AppLogger>(
          parsed.filter, zidivar_lib::logging::ColorStyle::never, &LogCapture::sink, nullptr));
    }();
    return ok;
  }
};

}  // namespace zidivar_test
