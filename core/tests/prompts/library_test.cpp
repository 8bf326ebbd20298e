// The prompt library: the built-ins, every rule in its order, the default,
// the order, and the commands over the shared store.
#include "prompts/library.h"

#include <gtest/gtest.h>

#include "app/persisted_state.h"
#include "lib/runtime.h"
#include "platform/log_capture.h"
#include "prompts/commands.h"
#include "settings/current.h"
#include "settings/persist_seam.h"
#include "settings/settings_fixture.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_test {
namespace {

using namespace zidivar_lib;
using namespace zidivar_lib::prompts;

// The default body holds the placeholder and isn't blank, so a case that is about an id or a name
// can leave the body out without tripping the body rule.
Prompt user(std::string id, std::string name, std::string body = "Tidy {{note}}") {
  return {std::move(id), std::move(name), std::move(body)};
}

// Repeats whole pieces, so the length is piece size times count: repeat("a-_9", 16) gives the 64
// characters of the longest id that passes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Reduces entries to their ids in the order given, so one comparison checks membership, order and
// the absence of extras together.
std::vector<std::string> ids_of(const std::vector<PromptEntry>& entries) {
  std::vector<std::string> out;
  for (const PromptEntry& e : entries) out.push_back(e.id);
  return out;
}

TEST(PromptBuiltins, ShipTheirExactBodiesInTheirOrder) {
  const auto& builtins = builtin_entries();
  ASSERT_EQ(builtins.size(), 4u);
  EXPECT_EQ(ids_of(builtins), (std::vector<std::string>{"builtin:summarize", "builtin:action-items",
                                                        "builtin:clean-up", "builtin:email"}));
  // These sizes are in bytes and pin the shipped texts: an edit that changes the length of a
  // built-in body has to change its number here too.
  EXPECT_EQ(builtins[0].body.size(), 568u);
  EXPECT_EQ(builtins[1].body.size(), 417u);
  EXPECT_EQ(builtins[2].body.size(), 399u);
  EXPECT_EQ(builtins[3].body.size(), 355u);
  for (const PromptEntry& b : builtins) {
    EXPECT_TRUE(b.builtin);
    EXPECT_TRUE(b.body.ends_with("--- TRANSCRIPT ---\n{{note}}\n--- END TRANSCRIPT ---")) << b.id;
  }
  // The leading spaces belong to the body: a wrapped line keeps its indentation, and reformatting
  // the text would lose it.
  EXPECT_NE(builtins[0].body.find("   the transcript says.\n"), std::string::npos);
}

TEST(PromptView, AFreshProfileListsTheBuiltinsWithTheirDefaultPlaceholderAndLimits) {
  const Json view = to_json(library_view(PromptLibrary{}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  // The order of the keys is part of the check. Sorted by name, default_id would come first, so a
  // JSON type that sorts its keys fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"prompts", "default_id", "placeholder", "limits", "set_aside"}));
  ASSERT_EQ(view["prompts"].size(), 4u);
  // Comparing dumps instead of values also catches a different key order or number form inside the
  // entry.
  EXPECT_EQ(view["prompts"][3].dump(), to_json(builtin_entries()[3]).dump());
  EXPECT_EQ(view["prompts"][0].begin().key(), "id");
  EXPECT_EQ(view["default_id"], "builtin:summarize");
  EXPECT_EQ(view["placeholder"], "{{note}}");
  EXPECT_EQ(view["limits"].dump(), R"({"max_prompts":50,"max_name_chars":80,"max_body_chars":8000})");
  // In the view set_aside is a count of the entries, while in PromptLibrary it is the list of the
  // entries themselves.
  EXPECT_EQ(view["set_aside"], 0);
}

TEST(PromptValidation, RefusesWhatBreaksARuleWithItsSentenceAndPrefix) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units, four bytes
  // One emoji and 79 letters make 80 characters, but 81 UTF-16 units and 83 bytes, so this name
  // passes only when the limit counts characters.
  const std::string name80 = emoji + repeat("a", 79);
  const std::string name81 = name80 + "b";
  // A refusal quotes at most 40 characters of the name and then an ellipsis. The emoji counts as
  // one here too, which leaves room for 39 letters and never splits its four bytes.
  const std::string cut40 = emoji + repeat("a", 39);
  const std::string saved = "That prompt couldn't be saved. Please try again.";
  struct Case {
    std::string label;
    std::vector<Prompt> custom;
    std::optional<std::string> default_id;
    std::optional<std::string> refusal;  // none: accepted
  };
  std::vector<Prompt> fifty, fiftyone;
  // Prompts p0 to p49 go to the first list and p50 alone to the second. The insert after the loop
  // puts the fifty in front, so the second list holds p0 to p50, one over the limit.
  for (int i = 0; i < 51; ++i) {
    (i < 50 ? fifty : fiftyone).push_back(user("p" + std::to_string(i), "Prompt " + std::to_string(i)));
  }
  fiftyone.insert(fiftyone.begin(), fifty.begin(), fifty.end());
  // Several rows pin which rule wins. The long name with a line feed has 101 characters and still
  // gets the one-line sentence, so that rule runs before the length rule. An empty id with an
  // empty name gets the id's sentence, without a prefix as there is no name to quote. Names are
  // trimmed first, so "Notes\n" passes, but body length counts the spaces: 2 + 8000 + 1 is
  // refused. Literals are split before "A" and "B" because a hex escape would swallow those
  // letters as further digits.
  const std::vector<Case> cases = {
      {"50 prompts", fifty, {}, {}},
      {"51 prompts", fiftyone, {}, "You can keep up to 50 prompts of your own."},
      {"80-character name with an emoji", {user("a", name80)}, {}, {}},
      {"81-character name", {user("a", name81)}, {}, "\xE2\x80\x9C" + cut40 + "\xE2\x80\xA6\xE2\x80\x9D: Keep the name to 80 characters or fewer."},
      {"8000 letters with spaces round them count the spaces", {user("a", "A", "  " + repeat("x", 8000) + "\n")}, {}, "\xE2\x80\x9C" "A\xE2\x80\x9D: Keep the prompt to 8000 characters or fewer."},
      {"8000-character body", {user("a", "A", repeat("x", 7998) + " \n")}, {}, {}},
      {"8001-character body", {user("a", "A", repeat("x", 8001))}, {}, "\xE2\x80\x9C" "A\xE2\x80\x9D: Keep the prompt to 8000 characters or fewer."},
      {"body of spaces", {user("a", "A", "   \n ")}, {}, "\xE2\x80\x9C" "A\xE2\x80\x9D: Write the prompt before saving it."},
      {"a built-in's name in other case and spaces", {user("a", "  sUMMARIZE ")}, {}, "\xE2\x80\x9C" "sUMMARIZE\xE2\x80\x9D: Another prompt already has that name."},
      {"an earlier name, non-ASCII case", {user("a", "Ärger"), user("b", "äRGER")}, {}, "\xE2\x80\x9C\xC3\xA4RGER\xE2\x80\x9D: Another prompt already has that name."},
      {"a name with a word added", {user("a", "Summarize briefly")}, {}, {}},
      {"64-character id", {user(repeat("a-_9", 16), "A")}, {}, {}},
      {"empty id", {user("", "A")}, {}, "\xE2\x80\x9C" "A\xE2\x80\x9D: " + saved},
      {"65-character id", {user(repeat("a", 65), "A")}, {}, "\xE2\x80\x9C" "A\xE2\x80\x9D: " + saved},
      {"id with a space", {user("a b", "A")}, {}, "\xE2\x80\x9C" "A\xE2\x80\x9D: " + saved},
      {"id with a colon", {user("a:b", "A")}, {}, "\xE2\x80\x9C" "A\xE2\x80\x9D: " + saved},
      {"builtin: id", {user("builtin:x", "A")}, {}, "\xE2\x80\x9C" "A\xE2\x80\x9D: " + saved},
      {"repeated id", {user("a", "A"), user("a", "B")}, {}, "\xE2\x80\x9C" "B\xE2\x80\x9D: " + saved},
      {"empty id and empty name", {user("", " ")}, {}, saved},
      {"a long name with a line feed", {user("a", repeat("n", 50) + "\n" + repeat("n", 50))}, {}, "\xE2\x80\x9C" + repeat("n", 40) + "\xE2\x80\xA6\xE2\x80\x9D: Keep the name on one line."},
      {"an empty name", {user("a", "  ")}, {}, "Give the prompt a name."},
      {"a name ending in a line feed", {user("a", "Notes\n")}, {}, {}},
      {"a default not in the list", {user("a", "A")}, "gone", "That prompt can't be the default \xE2\x80\x94 it no longer exists."},
      {"a built-in default", {user("a", "A")}, "builtin:email", {}},
      {"a user default", {user("a", "A")}, "a", {}},
  };
  for (const Case& c : cases) {
    // Every case writes over an empty library, so the outcome depends on the row alone and not on
    // a prompt or default stored by an earlier row.
    const auto result = prompts_after_write(PromptLibrary{}, c.custom, c.default_id);
    if (!c.refusal) {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << (result ? "" : result.error());
    } else {
      // An assertion that stops the test, because the next line reads error(), which exists only
      // on a refused result.
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error(), *c.refusal) << c.label;
    }
  }
}

TEST(PromptDefault, AHandWrittenDefaultNamingASetAsideEntryLastsUntilAnotherIsPicked) {
  PromptLibrary stored;
  stored.custom = {user("a", "A")};
  // The set-aside entry has the id that default_id names, but it isn't among the listed prompts,
  // so the effective default falls back to the first built-in.
  stored.set_aside = {user("broken", "")};
  stored.default_id = "broken";
  EXPECT_EQ(default_prompt_id(stored), "builtin:summarize");
  EXPECT_EQ(library_view(stored).default_id, "builtin:summarize");
  // The view showed Summarize as the default, so sending it back unchanged doesn't count as a new
  // choice and the stored "broken" stays. The next two lines do change it: "a" differs from what
  // was shown, and no default at all clears the field.
  EXPECT_EQ(prompts_after_write(stored, stored.custom, "builtin:summarize")->default_id, "broken");
  EXPECT_EQ(prompts_after_write(stored, stored.custom, "a")->default_id, "a");
  EXPECT_EQ(prompts_after_write(stored, stored.custom, std::nullopt)->default_id, std::nullopt);
  // An id that matches neither a listed nor a set-aside entry falls back in the same way when it
  // is read.
  PromptLibrary dangling;
  dangling.default_id = "gone";
  EXPECT_EQ(default_prompt_id(dangling), "builtin:summarize");
}

TEST(PromptOrder, PlacesWhatTheOrderNamesThenTheRestInNaturalOrder) {
  PromptLibrary library;
  library.custom = {user("a", " A "), user("b", "B")};
  // Of the four ids two take effect: "nothing" matches no prompt and the second "b" is skipped.
  // The prompts left over follow in natural order, the built-ins first and then the user's own, so
  // "a" comes last of the six.
  library.order = {"b", "nothing", "builtin:email", "b"};
  EXPECT_EQ(ids_of(ordered_prompts(library)),
            (std::vector<std::string>{"b", "builtin:email", "builtin:summarize", "builtin:action-items",
                                      "builtin:clean-up", "a"}));
  // The stored name is " A ", so the listing trims names even when the library was filled without
  // going through a write.
  EXPECT_EQ(ordered_prompts(library).back().name, "A");
}

TEST(PromptOrder, AWriteDropsUnknownAndRepeatedIdsAndKeepsSetAsideIdsBesideTheirNeighbours) {
  PromptLibrary library;
  library.custom = {user("a", "A"), user("b", "B")};
  // Only the ids that were sent are kept. The prompts left out aren't appended to the stored
  // order, as ordered_prompts adds them when listing.
  EXPECT_EQ(order_after_write(library, {"builtin:email", "zzz", "builtin:email"}),
            (std::vector<std::string>{"builtin:email"}));
  library.set_aside = {user("x", "")};
  library.order = {"a", "x", "b"};
  // A set-aside id counts as known, so when the request names it, it stays where the request puts
  // it.
  EXPECT_EQ(order_after_write(library, {"b", "a", "x"}), (std::vector<std::string>{"b", "a", "x"}));
  // This request leaves out "x", as a page that can't see set-aside entries would. In the stored
  // order nothing came before "x", so it goes back to the front. Tying it to the "a" that followed
  // it would have given b, x, a instead.
  library.order = {"x", "a", "b"};
  EXPECT_EQ(order_after_write(library, {"b", "a"}), (std::vector<std::string>{"x", "b", "a"}));
}

// Runs the commands against a full registry with the settings saver replaced by a counter, so a
// test can tell whether a command asked for a save without a settings file being written.
class PromptCommands : public testing::Test {
 protected:
  PromptCommands() {
    register_all_state(state);
    LogCapture::active();
    // Clears lines logged by earlier tests, which could otherwise satisfy a contains check here.
    LogCapture::clear();
    settings::set_settings_saver([this](StateRegistry&) {
      ++saves;
      return settings::SaveOutcome::saved;
    });
  }
  // The saver's lambda captures this fixture, so it has to be taken out before the fixture is
  // gone, or a later save would call into a dead object.
  ~PromptCommands() override { settings::set_settings_saver({}); }
  // Built on the fixture's own registry, so what a command changes can be read back through state.
  CommandContext context() { return CommandContext{state, runtime, "main"}; }

  StateRegistry state;
  Runtime runtime;
  int saves = 0;
};

TEST_F(PromptCommands, ARefusedWriteChangesNothingAndSavesNothing) {
  auto c = context();
  ASSERT_TRUE(set_prompts(c, {user("a", "Mine")}, "a"));
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(LogCapture::contains("settings: prompt library saved (1 of the user's own)"));
  // A copy of the whole library, so the comparison after the refusal covers order and set-aside
  // entries as well as the prompts.
  const PromptLibrary before = state.state<PromptStore>().get();
  // The second name differs from the first only in case, which makes it a repeat. The valid first
  // prompt must not be stored on its own: a write is taken whole or not at all.
  const auto refused = set_prompts(c, {user("a", "Mine"), user("b", "mine")}, "a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(state.state<PromptStore>().get(), before);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(get_prompts(state.state<PromptStore>()).default_id, "a");
}

TEST_F(PromptCommands, OrderAndResetAreSavedAndLoggedByCount) {
  auto c = context();
  const PromptLibraryView view = set_prompt_order(c, {"builtin:email", "nope", "builtin:email"});
  EXPECT_EQ(view.prompts.front().name, "Draft an email");
  // Three ids were sent, but the log counts those that were kept: "nope" is unknown and the second
  // "builtin:email" is a repeat, which leaves one.
  EXPECT_TRUE(LogCapture::contains("settings: prompt order saved (1 placed)"));
  // Changes the store directly and not through a command, so the save counter doesn't move and the
  // total below stays at two.
  state.state<PromptStore>().with([](PromptLibrary& l) { l.set_aside = {user("x", "")}; });
  const PromptLibraryView reset = reset_prompts(c);
  EXPECT_EQ(reset.set_aside, 0u);
  // The earlier order had put the email prompt first. Natural order here shows that a reset clears
  // the stored order along with the prompts and the set-aside entries.
  EXPECT_EQ(ids_of(reset.prompts), ids_of(builtin_entries()));
  EXPECT_TRUE(LogCapture::contains("settings: prompt library reset to the built-ins"));
  EXPECT_EQ(saves, 2);
  EXPECT_TRUE(settings::current_settings(state).prompts.set_aside.empty());
}

TEST_F(PromptCommands, TheStartUpReadSetsARepeatedNameAsideAndKeepsItInTheFile) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  // The second name has a leading space and another case, yet equals the first after trimming and
  // case folding. The later entry is the one set aside, and both the default and the first place
  // in the order point at it.
  spit(path, R"({"settings_schema": 1, "prompt_order": ["two", "one"], "prompts": {"default_id": "two",
    "custom": [{"id": "one", "name": "Same", "body": "b"}, {"id": "two", "name": " same", "body": "b"}]}})");
  // The prompt validator is handed in as an option of the load, and this is the step that sorts
  // stored entries into usable and set aside.
  load_persisted_state(state, path, {.validate_prompt_library = stored_prompts_pass});
  const PromptLibraryView view = get_prompts(state.state<PromptStore>());
  EXPECT_EQ(view.set_aside, 1u);
  EXPECT_EQ(view.default_id, "builtin:summarize");
  EXPECT_EQ(view.prompts.front().id, "one");
  // The view falls back to Summarize and to "one" in front, but the settings still carry the
  // set-aside entry, its place in the order and the stored default. Falling back is done on
  // reading and never written into the library.
  const PromptLibrary kept = settings::current_settings(state).prompts;
  ASSERT_EQ(kept.set_aside.size(), 1u);
  EXPECT_EQ(kept.set_aside[0].id, "two");
  EXPECT_EQ(kept.order, (std::vector<std::string>{"two", "one"}));
  EXPECT_EQ(kept.default_id, "two");
}

}  // namespace
}  // namespace zidivar_test
