#pragma once
// Limits every JSON reader of the program shares, so a hostile or damaged
// input is refused the same way wherever it arrives.
#include <cstddef>
#include <string>
#include <string_view>

namespace zidivar_lib {

// Deeper than anything the program writes or its pages send; a tree this
// deep is also freed by recursion, which a pathological input must not be
// able to exhaust.
inline constexpr std::size_t json_max_depth = 128;

// Objects with more members than this get a hash index for their keys, so a
// repeated key is found in linear time; smaller ones are scanned.
inline constexpr std::size_t json_indexed_members = 8;

// The most of a bad value a refusal or a log line repeats.
inline constexpr std::size_t quoted_value_bytes = 200;

// The most of an unknown name (a variant, a key) it repeats: every name the
// program knows is far shorter, and the refusal often quotes more beside it.
inline constexpr std::size_t quoted_name_bytes = 40;

// `text` cut to at most `limit` bytes on a UTF-8 character boundary, with
// "…" after it when something was cut.
std::string at_most(std::string_view text, std::size_t limit = quoted_value_bytes);

}  // namespace zidivar_lib
