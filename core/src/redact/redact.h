#pragma once
// User text reaches a log line only as a salted tag, and a path only as
// "…/" and its file name, never the folders above it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zidivar_lib::redact {

using Salt = std::array<std::uint8_t, 16>;

inline constexpr const char* salt_file_name = "log-salt.bin";

// "#" and 8 lowercase hex digits: the first 4 bytes of SHA-256 over salt then text.
std::string redaction_tag(const std::optional<Salt>& salt, std::string_view text);

// The tag under this run's salt (unsalted until the salt is kept).
std::string tag(std::string_view text);

// "…/name", or "…" when the last component is not a plain name.
std::string elided_path(const std::filesystem::path& path);

// Reads the per-install salt from the data folder, creating it once; sets the
// run's salt. Never fails: at worst the salt is good for this run only.
void keep_log_salt(const std::filesystem::path& data_dir);

// This run's salt, once kept.
std::optional<Salt> log_salt();

// A random version-4 UUID's 16 bytes.
Salt new_salt();

}  // namespace zidivar_lib::redact
