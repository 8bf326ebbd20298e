// Rendering a note into a prompt, and History rows into one by id.
#include "prompts/render.h"

#include <gtest/gtest.h>

#include "history/state.h"
#include "lib/runtime.h"
#include "platform/log_capture.h"
#include "route/pending_route.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace zidivar_lib::prompts;

// The one prompt has the fixed id "mine", so a test chooses only the body and then renders by that
// id.
PromptLibrary library_with(std::string body) {
  PromptLibrary library;
  library.custom = {{"mine", "Mine", std::move(body)}};
  return library;
}

TEST(PromptRendering, PutsTheNoteWhereThePromptSaysOrBetweenFencesAtTheEnd) {
  struct Case {
    std::string label, prompt, body;
    std::optional<std::string> title;
    std::optional<std::string> text;  // none: nothing rendered
  };
  // Replacement is a single pass: a note holding "{{note}}" is inserted as it stands and not
  // expanded again. Without a placeholder the prompt loses its trailing white space and the note
  // goes between fences, where its own line feed is kept: "x\n" leaves a blank line before the end
  // fence. A title is trimmed and takes the placeholder's position together with the body, while
  // the body's outer spaces remain.
  const std::vector<Case> cases = {
      {"placeholder twice", "A {{note}} B {{note}}", "x", {}, "A x B x"},
      {"no placeholder: fences, own trailing space removed", "Fix this. \n\n", "x\n", {}, "Fix this.\n\n--- TRANSCRIPT ---\nx\n\n--- END TRANSCRIPT ---"},
      {"a note holding the placeholder stays literal", "<{{note}}>", "a {{note}} b", {}, "<a {{note}} b>"},
      {"a title line and a blank line first", "[{{note}}]", " body ", "  My title ", "[Note title: My title\n\n body ]"},
      {"a title of spaces adds no line", "[{{note}}]", "body", "   ", "[body]"},
      {"a body of spaces and line feeds renders nothing", "[{{note}}]", " \n \n", "T", {}},
  };
  for (const Case& c : cases) {
    const auto result = render_prompt_text(library_with(c.prompt), "mine", c.body, c.title);
    // A blank note is still a successful result: it has the prompt but no text. Only an unusable
    // prompt counts as a failure, so this holds for every row.
    ASSERT_TRUE(result) << c.label;
    EXPECT_EQ(result->prompt.name, "Mine") << c.label;
    EXPECT_EQ(result->text, c.text) << c.label;
  }
}

TEST(PromptRendering, AnUnknownPromptIsRefusedEvenForAnEmptyNote) {
  PromptStore store;
  // The note is blank as well, so the refusal shows that the prompt is looked up before the note
  // is examined.
  EXPECT_EQ(render_prompt(store, "gone", "  ", std::nullopt).error(), "That prompt no longer exists.");
  // No prompt id means the default one. A blank note comes back here as an empty string, where
  // render_prompt_text reports no text at all.
  const auto empty = render_prompt(store, std::nullopt, " \n", std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->name, "Summarize");
  EXPECT_EQ(empty->text, "");
  const auto rendered = render_prompt(store, "builtin:email", "Hello", std::nullopt);
  ASSERT_TRUE(rendered);
  // The built-in body already has the fences around its placeholder, so the note lands between
  // them and no second pair is added.
  EXPECT_TRUE(rendered->text.ends_with("--- TRANSCRIPT ---\nHello\n--- END TRANSCRIPT ---"));
}

// Registers just the three states these commands need, with a stored prompt whose angle brackets
// show exactly where the rendered text begins and ends.
class HistoryPrompt : public testing::Test {
 protected:
  HistoryPrompt() {
    state.manage<PromptStore>();
    state.manage<history::History>();
    state.manage<route::PendingRoute>();
    state.state<PromptStore>().set(library_with("<{{note}}>"));
    LogCapture::active();
    LogCapture::clear();
  }
  // Pushes a row straight into the ring, so a test can set the time, the kind and the unheard mark
  // freely. Rows are stored in the order of the calls, whatever their timestamps.
  void add(std::string id, std::string text, std::uint64_t at, bool unheard = false,
           history::HistoryEntryKind kind = history::HistoryEntryKind::transcription) {
    state.state<history::History>().with([&](history::HistoryRing& ring) {
      history::HistoryEntry row;
      row.id = std::move(id);
      row.text = std::move(text);
      row.timestamp_ms = at;
      row.unheard = unheard;
      row.kind = kind;
      ring.rows.push_back(std::move(row));
    });
  }
  // Always renders with "mine". A test that needs another prompt id has to call
  // render_history_prompt itself, while the window can be passed in to try the refusal.
  std::expected<RenderedPrompt, std::string> render(std::vector<std::string> ids, std::string window = "main") {
    CommandContext c{state, runtime, window};
    return render_history_prompt(c, std::move(ids), "mine");
  }

  StateRegistry state;
  Runtime runtime;
};

TEST_F(HistoryPrompt, RendersRowsOldestFirstAndLeavesOutWordsThatWereNotTyped) {
  add("a", "First.", 1000);
  add("b", "Second.", 2000);
  add("u", "unheard words", 3000, true);
  // The ids are asked for newest first, yet the text follows the timestamps, 1000 before 2000,
  // with a blank line between the rows.
  EXPECT_EQ(render({"b", "a"})->text, "<First.\n\nSecond.>");
  // An unheard row is dropped without a word as long as another row has text. Only when nothing
  // but unheard rows were asked for does the next line get its own refusal, distinct from the one
  // for an empty request.
  EXPECT_EQ(render({"a", "u"})->text, "<First.>");
  EXPECT_EQ(render({"u"}).error(), std::string(history_not_typed));
  EXPECT_EQ(render({}).error(), std::string(history_no_words));
}

TEST_F(HistoryPrompt, RefusesTheWholePressWhenARowIsGoneOrAnErrorAndOtherWindows) {
  add("a", "First.", 1000);
  add("e", "It failed", 2000, false, history::HistoryEntryKind::error);
  add("blank", "  ", 3000);
  // One missing id refuses the whole request, so the user never gets a text that silently lacks a
  // row they picked. An error row is treated the same way as a missing one.
  EXPECT_EQ(render({"a", "deleted"}).error(), std::string(history_rows_gone));
  EXPECT_EQ(render({"a", "e"}).error(), std::string(history_rows_gone));
  // The row exists and is a transcription, so it isn't "gone". It has only spaces, and so gives
  // the same answer as a request with no ids.
  EXPECT_EQ(render({"blank"}).error(), std::string(history_no_words));
  EXPECT_EQ(render({"a"}, "notes").error(), std::string(history_window_refused));
  EXPECT_TRUE(LogCapture::contains("history ai: refused a request from a window that may not use it"));
  CommandContext c{state, runtime, "main"};
  // The row is fine here, so the refusal comes from the prompt id and carries the same sentence as
  // render_prompt.
  EXPECT_EQ(render_history_prompt(c, {"a"}, "gone").error(), "That prompt no longer exists.");
}

TEST_F(HistoryPrompt, OpeningThePromptsPageQueuesItsCardWithoutAShell) {
  // The window is "notes", which may not render History rows but may open this page. The fixture
  // sets up no shell, so the target stays in PendingRoute, where it can be read.
  CommandContext c{state, runtime, "notes"};
  open_prompts_page(c);
  EXPECT_EQ(state.state<route::PendingRoute>().get(), std::optional<std::string>("ai#prompts-section"));
}

}  // namespace
}  // namespace zidivar_test
