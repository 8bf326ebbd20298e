#include "platform/user_time.h"

#include <atomic>

namespace zidivar_lib::platform {
namespace {
std::atomic<std::uint32_t> last{0};
}  // namespace

void note_user_event_time(std::uint32_t time) {
  std::uint32_t seen = last.load(std::memory_order_relaxed);
  // The X clock wraps after about 49 days; a time "before" by more than half the range is after.
  while (static_cast<std::int32_t>(time - seen) > 0 &&
         !last.compare_exchange_weak(seen, time, std::memory_order_relaxed)) {
  }
}

std::uint32_t last_user_event_time() { return last.load(std::memory_order_relaxed); }

}  // namespace zidivar_lib::platform
