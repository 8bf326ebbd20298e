#pragma once
// The one way a test waits: for a condition, polled until one generous
// deadline. A busy or slow machine stretches every deadline at once through
// ZIDIVAR_TEST_TIME_SCALE (a factor, default 1), so no test carries its own
// short timeout that a loaded CI machine would miss.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace zidivar_test {

// The factor every deadline is stretched by; never below 1.
inline double time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("ZIDIVAR_TEST_TIME_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return (end && *end == '\0' && value >= 1.0) ? value : 1.0;
  }();
  return scale;
}

// A base limit stretched by the machine's scale.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(base.count()) * time_scale()));
}

// The deadline a test gives any one condition unless it has a reason for
// another; the waits below stretch it by the machine's scale.
inline constexpr std::chrono::milliseconds generous() { return std::chrono::seconds(30); }

// Polls `done` until it holds or the (scaled) limit passes; checks once more
// at the end so a condition that came true during the last pause counts.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = generous(),
                       std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

// Polls `read` until it gives the same value twice running (a frame that has
// stopped changing), or the limit passes; the last value read either way.
template <typename Read>
auto settled(Read read, std::chrono::milliseconds limit = generous(),
             std::chrono::milliseconds every = std::chrono::milliseconds(100)) {
  auto last = read();
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(every);
    auto next = read();
    if (next == last) return next;
    last = std::move(next);
  }
  return last;
}

}  // namespace zidivar_test
