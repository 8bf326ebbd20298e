#include "recordings/clip_id.h"

#include <algorithm>

namespace zidivar_lib::recordings {

std::expected<void, std::string> check_clip_id(std::string_view id) {
  const bool allowed = std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
  if (id.empty() || id.size() > 64 || !allowed || std::ranges::count(id, '-') != 1) {
    return std::unexpected(std::string(clip_id_refusal));
  }
  return {};
}

}  // namespace zidivar_lib::recordings
