/*
 * Reads a test feed setting from environment variables, but only in builds that define
 * ZIDIVAR_SCRIPTED_RECOGNISER; other builds answer nothing.
 */
#include "updater/test_feed.h"

#include <cstdlib>

namespace zidivar_lib::updater {

std::optional<TestFeedSetting> test_feed_setting() {
#ifdef ZIDIVAR_SCRIPTED_RECOGNISER
  const char* url = std::getenv("ZIDIVAR_TEST_UPDATE_FEED");
  const char* hosts = std::getenv("ZIDIVAR_TEST_UPDATE_HOSTS");
  const char* ca = std::getenv("ZIDIVAR_TEST_UPDATE_CA");
  // All three are needed: a partly set environment counts as no test feed.
  if (url == nullptr || hosts == nullptr || ca == nullptr) return std::nullopt;
  TestFeedSetting setting{url, hosts, ca, std::nullopt};
  if (const char* key = std::getenv("ZIDIVAR_TEST_UPDATE_PUBKEY")) setting.public_key = key;
  return setting;
#else
  return std::nullopt;
#endif
}

}  // namespace zidivar_lib::updater
