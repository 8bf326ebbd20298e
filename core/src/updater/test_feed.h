#pragma once
// The test build's way to point the update service at a loopback feed whose
// certificate a test's own authority signed. The shipped program carries the
// stand-in that answers nothing; certificate verification stays on in both.
#include <optional>
#include <string>

namespace zidivar_lib::updater {

struct TestFeedSetting {
  std::string manifest_url;
  std::string host_list;
  std::string ca_file;
  // The test's own signing key (the Base64 of a minisign public-key file).
  std::optional<std::string> public_key;
};

// Nothing in the shipped program.
std::optional<TestFeedSetting> test_feed_setting();

}  // namespace zidivar_lib::updater
