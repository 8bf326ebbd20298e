#pragma once
// The rule for a recording's id, which every path that takes one from outside
// checks first, and by which the staging sweep recognises clip files.
#include <expected>
#include <string>
#include <string_view>

namespace zidivar_lib::recordings {

inline constexpr std::string_view clip_id_refusal = "that recording id is not one ZidiVar issued";

// 1 to 64 bytes of 0-9, a-f and "-", with exactly one "-": such an id can never name a path.
std::expected<void, std::string> check_clip_id(std::string_view id);

}  // namespace zidivar_lib::recordings
