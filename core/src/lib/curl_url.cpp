/*
 * Copies one URL part into a std::string, then frees the buffer curl allocated for it.
 */
#include "lib/curl_url.h"

namespace zidivar_lib {

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace zidivar_lib
