#pragma once
// Reading a URL the way the download client will: one part of curl's own
// parse, so a policy judges exactly the host and scheme the request uses.
#include <curl/curl.h>

#include <optional>
#include <string>

namespace zidivar_lib {

// The part as curl reads it; none when the URL has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part);

}  // namespace zidivar_lib
