#pragma once
// The user's rules and snippets as the web UI sends them: {"from", "to"} and
// {"trigger", "expansion"}, every field required.
#include <expected>
#include <string>
#include <type_traits>

#include "lib/dispatch_decode.h"
#include "transforms/config.h"

namespace zidivar_lib::transforms {

std::expected<DictionaryRule, std::string> decode_json(const Json& value, std::type_identity<DictionaryRule>);
std::expected<Snippet, std::string> decode_json(const Json& value, std::type_identity<Snippet>);

}  // namespace zidivar_lib::transforms
