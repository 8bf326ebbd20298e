/*
 * Changes the prompt library inside the store's lock and returns a view made under that same lock,
 * so the view matches what was just written even if another command follows. The rules live in the
 * library functions; this code swaps in their results, then saves and logs.
 */
#include "prompts/commands.h"

#include "lib/log.h"
#include "settings/persist_seam.h"

namespace zidivar_lib::prompts {

PromptLibraryView get_prompts(PromptStore& store) {
  return store.with([](const PromptLibrary& library) { return library_view(library); });
}

std::expected<PromptLibraryView, std::string> set_prompts(CommandContext& context, std::vector<Prompt> custom,
                                                          std::optional<std::string> default_id) {
  auto& store = context.state.state<PromptStore>();
  std::size_t own = 0;
  auto view = store.with([&](PromptLibrary& library) -> std::expected<PromptLibraryView, std::string> {
    // The new library is built and checked apart from the stored one, which is replaced only on
    // success. A refusal therefore changes nothing and skips the save.
    auto candidate = prompts_after_write(library, std::move(custom), default_id);
    if (!candidate) return std::unexpected(std::move(candidate.error()));
    library = std::move(*candidate);
    own = library.custom.size();
    return library_view(library);
  });
  if (!view) return view;
  settings::persist_settings(context.state);
  log::info(commands_target, "settings: prompt library saved ({} of the user's own)", own);
  return view;
}

PromptLibraryView reset_prompts(CommandContext& context) {
  auto view = context.state.state<PromptStore>().with([](PromptLibrary& library) {
    // Drops the user's prompts, the order, the default and the prompts set aside.
    library = PromptLibrary{};
    return library_view(library);
  });
  settings::persist_settings(context.state);
  log::info(commands_target, "settings: prompt library reset to the built-ins");
  return view;
}

PromptLibraryView set_prompt_order(CommandContext& context, std::vector<std::string> order) {
  std::size_t placed = 0;
  auto view = context.state.state<PromptStore>().with([&](PromptLibrary& library) {
    // Ids that are unknown or repeated are filtered out here without an error, so the count logged
    // can be smaller than the list sent.
    library.order = order_after_write(library, order);
    placed = library.order.size();
    return library_view(library);
  });
  settings::persist_settings(context.state);
  log::info(commands_target, "settings: prompt order saved ({} placed)", placed);
  return view;
}

}  // namespace zidivar_lib::prompts
