#pragma once
// Where a note goes in a prompt, for every surface that copies with one.
// Rendering is the whole feature: nothing is sent anywhere.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatch.h"
#include "prompts/library.h"

namespace zidivar_lib::prompts {

struct RenderedPrompt {
  std::string name;
  std::string text;  // empty when the note was empty
};
Json to_json(const RenderedPrompt& rendered);

struct RenderResult {
  PromptEntry prompt;
  std::optional<std::string> text;  // none: the body held only white space
};

std::expected<RenderResult, PromptError> render_prompt_text(const PromptLibrary& library,
                                                            const std::optional<std::string>& prompt_id,
                                                            std::string_view body,
                                                            const std::optional<std::string>& title);

inline constexpr std::string_view history_window_refused = "This window can't use AI on History.";
inline constexpr std::string_view history_no_words = "There are no words in that to use. Nothing was sent.";
inline constexpr std::string_view history_not_typed =
    "Those words were not typed because no speech was heard, so they are not used with a prompt. Nothing was sent.";
inline constexpr std::string_view history_rows_gone =
    "Some of those dictations are no longer in History, so nothing was sent. Try again from the list.";

std::expected<RenderedPrompt, std::string> render_prompt(PromptStore& store, std::optional<std::string> prompt_id,
                                                         std::string body, std::optional<std::string> title);
// The words come from History by row id, never from the page.
std::expected<RenderedPrompt, std::string> render_history_prompt(CommandContext& context,
                                                                 std::vector<std::string> ids,
                                                                 std::optional<std::string> prompt_id);
// The main window on the Prompts page, at its Prompts card.
void open_prompts_page(CommandContext& context);

}  // namespace zidivar_lib::prompts
