#include "platform/user_time.h"

#include <gtest/gtest.h>

namespace zidivar_lib::platform {
namespace {

// One process-wide value: the cases run in order on it.
TEST(UserEventTime, KeepsTheNewestTimeAcrossTheClocksWrap) {
  const std::uint32_t start = last_user_event_time();
  note_user_event_time(start + 1000);
  EXPECT_EQ(last_user_event_time(), start + 1000);
  note_user_event_time(start + 10);
  EXPECT_EQ(last_user_event_time(), start + 1000) << "an older event went back in time";
  note_user_event_time(0x70000000u);
  note_user_event_time(0xe0000000u);
  EXPECT_EQ(last_user_event_time(), 0xe0000000u);
  note_user_event_time(0x10u);  // past the wrap, so newer
  EXPECT_EQ(last_user_event_time(), 0x10u);
  note_user_event_time(0xd0000000u);
  EXPECT_EQ(last_user_event_time(), 0x10u) << "a time from before the wrap replaced a newer one";
}

}  // namespace
}  // namespace zidivar_lib::platform
