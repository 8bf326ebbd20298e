// Stands in for the embedded asset table until it is part of the build: every
// address gets one small page saying so, under the same security policy.
#include <string>

#include "shell_config/asset_server.h"

namespace zidivar_lib::shell_config {

std::string page_origin() { return std::string(page_scheme) + "://" + std::string(page_host); }

AssetResponse serve_asset(std::string_view) {
  const std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>ZidiVar</title></head>"
      "<body><p>This build of ZidiVar carries no web UI yet.</p></body></html>";
  const std::string type = "text/html";
  return AssetResponse{
      .status = 200,
      .content_type = type,
      .headers = {{"Content-Type", type},
                  {"Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; font-src 'self'; media-src 'self' blob:; "
                   "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc:; "
                   "object-src 'none'; base-uri 'none'; frame-ancestors 'none'"}},
      .body = Bytes(page.begin(), page.end()),
  };
}

}  // namespace zidivar_lib::shell_config
