#pragma once
// A foreground layer whose answer the test sets, installed for the test's
// length: with none set, the desktop cannot tell what is in front.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foreground.h"
#include "session_open/foreground.h"

namespace zidivar_test {

class FakeForeground final : public zidivar_lib::platform::Foreground {
 public:
  using Answer = std::expected<std::optional<zidivar_lib::platform::WindowInFront>, std::string>;

  bool can_tell() override { return tells; }
  Answer in_front() override {
    std::lock_guard guard(mutex_);
    ++reads;
    if (next_reads > 0 && --next_reads == 0 && then) answer = *then;
    return answer;
  }
  void set(Answer a) {
    std::lock_guard guard(mutex_);
    answer = std::move(a);
  }
  // After `reads_from_now` more reads the answer becomes `later`.
  void change_after(int reads_from_now, Answer later) {
    std::lock_guard guard(mutex_);
    next_reads = reads_from_now;
    then = std::move(later);
  }

  bool tells = true;
  int reads = 0;

 private:
  std::mutex mutex_;
  Answer answer = std::unexpected(std::string("not told"));
  int next_reads = 0;
  std::optional<Answer> then;
};

// An application window of another process.
inline zidivar_lib::platform::WindowInFront app_window(std::string program, std::uint64_t window,
                                                       std::optional<std::uint32_t> process = 4242) {
  return {.window = window,
          .focus = window,
          .frame = window + 1,
          .process = process,
          .program = std::move(program),
          .window_class = "Class",
          .role = zidivar_lib::platform::WindowInFront::Role::application};
}

// Installs the fake and names this program's windows for one test.
struct InstalledForeground {
  explicit InstalledForeground(zidivar_lib::session_open::OwnWindows own = {}) {
    zidivar_lib::session_open::install_foreground(layer);
    zidivar_lib::session_open::set_own_windows(own);
  }
  ~InstalledForeground() {
    zidivar_lib::session_open::install_foreground(nullptr);
    zidivar_lib::session_open::set_own_windows({});
  }
  std::shared_ptr<FakeForeground> layer = std::make_shared<FakeForeground>();
};

}  // namespace zidivar_test
