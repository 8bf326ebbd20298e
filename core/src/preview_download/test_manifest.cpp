#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "preview_download/preview_model.h"

namespace zidivar_lib::preview_download {

std::optional<std::string> test_preview_manifest() {
#ifdef ZIDIVAR_SCRIPTED_RECOGNISER
  // The test build reads a manifest of the test's own that names the files a
  // loopback server serves; the shipped program only ever reads its own.
  const char* path = std::getenv("ZIDIVAR_TEST_PREVIEW_MANIFEST");
  if (path == nullptr) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
#else
  return std::nullopt;
#endif
}

}  // namespace zidivar_lib::preview_download
