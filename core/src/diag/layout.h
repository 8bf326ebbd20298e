#pragma once
// The bytes of the diagnostic log file: a fixed header, then entries separated
// by one empty line. The writer's trim and the summary split the file with
// the same rule, so both take the header texts from here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zidivar_lib::diag {

inline constexpr std::string_view diagnostic_log_file_name = "zidivar-diagnostic.log";

extern const std::string_view release_header;
extern const std::string_view testing_header;
// An earlier version's end-of-file trailer (410 bytes); the writer removes it.
extern const std::string_view legacy_trailer;

// Its presence anywhere marks a text written by a testing build.
inline constexpr std::string_view testing_banner = "*** Written by a TESTING build of ZidiVar";

// The entries of a log text, oldest first, without the header and without empty entries.
std::vector<std::string_view> diag_header(std::string_view text);

// The count a removal notice carries, when `entry` is one.
std::optional<std::uint64_t> removal_notice_count(std::string_view entry);

bool written_by_testing_build(std::string_view text);

// "4 MB", or the cap in KB when it is not a whole number of MiB.
std::string size_cap_text(std::uint64_t cap);

std::string removal_notice(std::uint64_t total_removed, std::uint64_t cap, std::string_view timestamp);
std::string dropped_lines_notice(std::uint64_t count, std::string_view timestamp);
std::string testing_banner_line(std::string_view timestamp);

}  // namespace zidivar_lib::diag
