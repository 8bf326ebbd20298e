#include "updater/test_feed.h"

#include <cstdlib>

namespace zidivar_lib::updater {

std::optional<TestFeedSetting> test_feed_setting() {
#ifdef ZIDIVAR_SCRIPTED_RECOGNISER
  const char* url = std::getenv("ZIDIVAR_TEST_UPDATE_FEED");
  const char* hosts = std::getenv("ZIDIVAR_TEST_UPDATE_HOSTS");
  const char* ca = std::getenv("ZIDIVAR_TEST_UPDATE_CA");
  if (url == nullptr || hosts == nullptr || ca == nullptr) return std::nullopt;
  return TestFeedSetting{url, hosts, ca};
#else
  return std::nullopt;
#endif
}

}  // namespace zidivar_lib::updater
