#pragma once
// A row's name: one line of at most 80 characters without invisible format
// characters, or none.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zidivar_lib::history {

inline constexpr std::size_t NAME_MAX_CHARS = 80;

std::optional<std::string> clean_row_name(std::string_view name);

}  // namespace zidivar_lib::history
