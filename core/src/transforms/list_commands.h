#pragma once
// Spoken lists: "bullet point", "number one" … and counted points said in a
// row become list lines.
#include <span>
#include <string>
#include <string_view>

#include "transforms/config.h"

namespace zidivar_lib::transforms {

// `capitalise_items` is false for a terminal, where items keep the speaker's letters.
std::string format_list_commands(std::string_view text, std::span<const Snippet> snippets, bool capitalise_items,
                                 bool ended_with_break);

}  // namespace zidivar_lib::transforms
