#pragma once
// The prompt library's commands. Each holds the store's lock for its whole
// read-check-replace step and saves the settings only after releasing it.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatch.h"
#include "prompts/library.h"

namespace zidivar_lib::prompts {

PromptLibraryView get_prompts(PromptStore& store);
std::expected<PromptLibraryView, std::string> set_prompts(CommandContext& context, std::vector<Prompt> custom,
                                                          std::optional<std::string> default_id);
PromptLibraryView reset_prompts(CommandContext& context);
PromptLibraryView set_prompt_order(CommandContext& context, std::vector<std::string> order);

}  // namespace zidivar_lib::prompts
