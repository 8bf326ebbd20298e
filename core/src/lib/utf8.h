#pragma once
// UTF-8 checks shared by the path display, the staging marker, the sweeps and
// the diagnostic log, which all judge text the system handed over as bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace zidivar_lib::utf8 {

bool valid(std::string_view bytes);

// The bytes with every ill-formed sequence (its longest invalid prefix) replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// The length in bytes of the White_Space character that `text` starts with, or 0.
std::size_t white_space_at(std::string_view text);

// Valid UTF-8 text without the Unicode White_Space characters at its end / at both ends.
std::string_view trim_end_white_space(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace zidivar_lib::utf8
