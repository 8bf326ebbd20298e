#pragma once
// The program's log lines while a tap is open, as the console shows them
// ("[time LEVEL target] message"); debug lines are not shown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "lib/logger.h"

namespace zidivar_test {

class LogTap {
 public:
  LogTap() {
    // Whichever logger is in place writes to standard error; this one serves
    // when no start-up ran in this process.
    static const bool installed = [] {
      using namespace zidivar_lib::logging;
      install(std::make_unique<AppLogger>(parse_filter("info").filter, ColorStyle::never, nullptr, stderr));
      return true;
    }();
    (void)installed;
    testing::internal::CaptureStderr();
  }
  ~LogTap() { (void)text(); }
  LogTap(const LogTap&) = delete;
  LogTap& operator=(const LogTap&) = delete;

  // Ends the tap on first use; later calls answer the same text.
  const std::string& text() {
    if (!taken_) {
      text_ = testing::internal::GetCapturedStderr();
      taken_ = true;
    }
    return text_;
  }

  // How many lines hold `piece`.
  int count(std::string_view piece) {
    int n = 0;
    for (std::size_t at = text().find(piece); at != std::string::npos; at = text_.find(piece, at + piece.size())) ++n;
    return n;
  }

 private:
  bool taken_ = false;
  std::string text_;
};

}  // namespace zidivar_test
