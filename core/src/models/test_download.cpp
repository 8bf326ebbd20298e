/*
 * Answers a download client for tests, built from two environment variables that must both be set;
 * builds without ZIDIVAR_SCRIPTED_RECOGNISER answer none.
 */
#include <cstdlib>
#include <string>

#include "models/download.h"

namespace zidivar_lib::models {

std::optional<DownloadClient> test_download_client() {
#ifdef ZIDIVAR_SCRIPTED_RECOGNISER
  const char* ca = std::getenv("ZIDIVAR_TEST_MODEL_CA");
  const char* port = std::getenv("ZIDIVAR_TEST_MODEL_PORT");
  if (ca == nullptr || port == nullptr) return std::nullopt;
  return DownloadClient{std::string(ca), std::atoi(port)};
#else
  return std::nullopt;
#endif
}

}  // namespace zidivar_lib::models
