/*
 * Makes, checks and reads back the ids that name clip files, with check_clip_id as the one gate
 * that new ids and file names also pass through.
 */
#include "recordings/clip_id.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "history/random_id.h"
#include "history/ring.h"

namespace zidivar_lib::recordings {

std::expected<ClipId, std::string> check_clip_id(std::string_view id) {
  const bool allowed = std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
  if (id.empty() || id.size() > 64 || !allowed || std::ranges::count(id, '-') != 1) {
    return std::unexpected(std::string(clip_id_refusal));
  }
  return ClipId(std::string(id));
}

std::optional<ClipId> new_clip_id() {
  std::uint8_t b[4];
  if (!history::random_bytes(b)) return std::nullopt;
  // Each byte is widened before its shift, and the first is the highest: 01 02 03 04 prints as
  // "01020304".
  const std::uint32_t random = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  // Zero padding keeps the time part at 13 digits or more, so the usual id has 22 characters.
  auto id = check_clip_id(fmt::format("{:013}-{:08x}", history::now_epoch_ms(), random));
  return id ? std::optional(std::move(*id)) : std::nullopt;
}

std::filesystem::path clip_path(const std::filesystem::path& store, const ClipId& id) {
  return store / (id.str() + ".wav");
}

std::optional<ClipId> clip_id_of_file_name(std::string_view name) {
  if (!name.ends_with(".wav")) return std::nullopt;
  // A file called just ".wav" leaves an empty stem, which the check refuses.
  auto id = check_clip_id(name.substr(0, name.size() - 4));
  return id ? std::optional(std::move(*id)) : std::nullopt;
}

}  // namespace zidivar_lib::recordings
