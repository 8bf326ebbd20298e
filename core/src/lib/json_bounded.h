#pragma once
// Parsing JSON that comes from outside the process (a page's message, a
// second launch's request) with the shared depth limit and linear-time key
// handling: an object that gives a key twice is refused, as the file readers
// refuse it, found without comparing every key with every other.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zidivar_lib {

// Nothing when the text is not one JSON value, nests deeper than
// json_max_depth or repeats a key within one object.
std::optional<nlohmann::ordered_json> parse_json_bounded(std::string_view text);

}  // namespace zidivar_lib
