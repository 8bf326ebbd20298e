/*
 * Puts a note into a prompt from the library and hands back the prompt's name with the finished
 * text. Both entry points copy the library out of the store and end in render_prompt_text; one is
 * given the note, the other builds it from History rows looked up by id. Failures travel up as a
 * PromptError and become a user sentence at the entry points. Opening the Prompts page stands
 * apart from this path.
 */
#include "prompts/render.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "history/state.h"
#include "history_note/plan.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/app_access.h"
#include "route/route_commands.h"

namespace zidivar_lib::prompts {
namespace {

// Every placeholder replaced in one left-to-right pass; the note inserted is
// not searched again, so a note that holds the placeholder stays as it is.
std::string replace_placeholder(std::string_view body, std::string_view note) {
  // `from` marks the end of the last placeholder in the body, never in the output. For "Hi
  // {{note}}!" the match is at 3, `from` becomes 11 and the tail "!" is added after the loop.
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = body.find(placeholder); at != std::string_view::npos; at = body.find(placeholder, from)) {
    out.append(body.substr(from, at - from));
    out.append(note);
    from = at + placeholder.size();
  }
  out.append(body.substr(from));
  return out;
}

}  // namespace

Json to_json(const RenderedPrompt& rendered) { return Json{{"name", rendered.name}, {"text", rendered.text}}; }

std::expected<RenderResult, PromptError> render_prompt_text(const PromptLibrary& library,
                                                            const std::optional<std::string>& prompt_id,
                                                            std::string_view body,
                                                            const std::optional<std::string>& title) {
  auto found = find_prompt(library, prompt_id);
  if (!found) return std::unexpected(found.error());
  // The lookup comes before the blank-note test, so an unknown prompt id fails even when there is
  // no note to insert.
  RenderResult result{std::move(*found), std::nullopt};
  if (utf8::trim_white_space(body).empty()) return result;
  const std::string_view heading = title ? utf8::trim_white_space(*title) : std::string_view{};
  // The title is trimmed but the body goes in as it came: title " Plan " with body "x" gives "Note
  // title: Plan", a blank line, then "x".
  const std::string note = heading.empty() ? std::string(body) : fmt::format("Note title: {}\n\n{}", heading, body);
  const std::string& prompt = result.prompt.body;
  if (prompt.find(placeholder) != std::string::npos) {
    result.text = replace_placeholder(prompt, note);
  } else {
    // A prompt without the placeholder gets the note appended between two marker lines, one blank
    // line below its own text.
    result.text = fmt::format("{}\n\n{}\n{}\n{}", utf8::trim_end_white_space(prompt), "--- TRANSCRIPT ---", note,
                              "--- END TRANSCRIPT ---");
  }
  return result;
}

std::expected<RenderedPrompt, std::string> render_prompt(PromptStore& store, std::optional<std::string> prompt_id,
                                                         std::string body, std::optional<std::string> title) {
  const PromptLibrary library = store.get();
  auto rendered = render_prompt_text(library, prompt_id, body, title);
  if (!rendered) return std::unexpected(prompt_error_message(rendered.error().kind));
  return RenderedPrompt{rendered->prompt.name, rendered->text.value_or("")};
}

std::expected<RenderedPrompt, std::string> render_history_prompt(CommandContext& context,
                                                                 std::vector<std::string> ids,
                                                                 std::optional<std::string> prompt_id) {
  if (context.window != "main") {
    log::warn(commands_target, "history ai: refused a request from a window that may not use it");
    return std::unexpected(std::string(history_window_refused));
  }
  const PromptLibrary library = context.state.state<PromptStore>().get();
  std::vector<history_note::HistoryNoteRow> rows;
  std::set<std::string> unheard;
  // Rows and unheard ids are gathered in one call, so both describe the same state of the ring.
  context.state.state<history::History>().with([&](const history::HistoryRing& ring) {
    rows = history_note::history_note_rows(ring, history_note::RowUse::prompt);
    for (const history::HistoryEntry& row : ring.rows)
      if (row.unheard) unheard.insert(row.id);
  });
  if (ids.empty()) return std::unexpected(std::string(history_no_words));
  // Unheard rows are dropped quietly while others remain. Testing for an empty list before and
  // after this step tells "nothing was asked for" from "nothing asked for was heard".
  std::erase_if(ids, [&](const std::string& id) { return unheard.contains(id); });
  if (ids.empty()) return std::unexpected(std::string(history_not_typed));
  const history_note::NotePlan plan = history_note::plan_history_notes(rows, ids, true);
  // A single row left out of the plan refuses the whole request, so the user never gets a prompt
  // with part of the dictations.
  if (plan.left_out > 0) return std::unexpected(std::string(history_rows_gone));
  if (plan.notes.empty() || utf8::trim_white_space(plan.notes.front().text).empty())
    return std::unexpected(std::string(history_no_words));
  auto rendered = render_prompt_text(library, prompt_id, plan.notes.front().text, std::nullopt);
  if (!rendered) return std::unexpected(prompt_error_message(rendered.error().kind));
  return RenderedPrompt{rendered->prompt.name, rendered->text.value_or("")};
}

void open_prompts_page(CommandContext& context) {
  if (platform::App* app = command_app()) {
    route::navigate_to_route(*app, route::Route::prompts_card);
    return;
  }
  // With no app to navigate yet, the page is left in PendingRoute instead.
  context.state.state<route::PendingRoute>().set(route::page_string(route::Route::prompts_card));
}

}  // namespace zidivar_lib::prompts
