#pragma once
// One line of the diagnostic log and the rules that keep the user's data out
// of it. The rules judge the shape of a message, never its meaning: a line
// that might carry a value, an identifier, a key or a path is replaced by its
// head and a sentence saying what kind of thing was held back.
#include <optional>
#include <string>
#include <string_view>

#include "lib/log.h"

namespace zidivar_lib::diag {

namespace reason {
inline constexpr std::string_view multi_line = "it spanned more than one line";
inline constexpr std::string_view too_long = "it was longer than a diagnostic line should be";
inline constexpr std::string_view quote = "it quoted a value";
inline constexpr std::string_view identifier = "it named an identifier";
inline constexpr std::string_view key = "it contained something shaped like a key or token";
inline constexpr std::string_view path = "it named a location on disk";
}  // namespace reason

inline constexpr std::size_t max_line_chars = 400;

// The reason of the first rule the message breaks, or nothing when it may be written.
std::optional<std::string_view> redact_diag_line(std::string_view message);

// The first reason among the block's lines (CR LF and LF ends alike), or nothing.
std::optional<std::string_view> check_diag_block(std::string_view block);

// Local time, "YYYY-MM-DD HH:MM:SS".
std::string diag_timestamp();

// "[{timestamp}] {LEVEL} {module} — {message}\n", the message replaced by
// "LINE WITHHELD, {reason}" when a rule rejects it.
std::string diag_line(std::string_view timestamp, log::Level level, std::string_view module_path,
                      std::string_view message);

}  // namespace zidivar_lib::diag
