#pragma once
// The rule for a recording's id, which every path that takes one from outside
// checks first, and by which the staging sweep recognises clip files.
//
// A checked id is its own type: only check_clip_id and new_clip_id make one,
// and every function that builds a clip's path takes a ClipId, so no path is
// ever made from a string that was not checked.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zidivar_lib::recordings {

inline constexpr std::string_view clip_id_refusal = "that recording id is not one ZidiVar issued";

class ClipId {
 public:
  const std::string& str() const { return id_; }
  bool operator==(const ClipId&) const = default;
  auto operator<=>(const ClipId&) const = default;

 private:
  explicit ClipId(std::string id) : id_(std::move(id)) {}
  friend std::expected<ClipId, std::string> check_clip_id(std::string_view id);
  std::string id_;
};

// 1 to 64 bytes of 0-9, a-f and "-", with exactly one "-": such an id can never name a path.
std::expected<ClipId, std::string> check_clip_id(std::string_view id);

// Epoch milliseconds in at least 13 digits, "-", 8 lowercase hex digits of a
// random 32-bit value; none when the random source fails.
std::optional<ClipId> new_clip_id();

// "<id>.wav" in a store folder.
std::filesystem::path clip_path(const std::filesystem::path& store, const ClipId& id);

// The id a store file name carries: "<id>.wav" whose stem passes the rule.
std::optional<ClipId> clip_id_of_file_name(std::string_view name);

}  // namespace zidivar_lib::recordings
