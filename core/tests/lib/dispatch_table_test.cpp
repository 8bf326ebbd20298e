/*
 * Checks the command table as data, and then the lookup and the registration that rest on it.
 * names_where turns a question about rows into a set of names, so a changed row shows up in a
 * failure as the name that moved. The last test runs the real register_commands and asks the
 * dispatcher which names it holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_table.h"
#include "app/registration.h"
#include "lib/dispatch.h"

namespace zidivar_lib {
namespace {

using command_table::commands;

// Copies the matching names into a set, which sorts them and folds duplicates together. The
// uniqueness check below depends on that folding.
std::set<std::string> names_where(auto predicate) {
  std::set<std::string> out;
  for (const CommandRow& row : commands)
    if (predicate(row)) out.emplace(row.name);
  return out;
}

TEST(CommandTable, ListsEveryCommandOnceWithNamesTheLookupCanIndex) {
  EXPECT_EQ(commands.size(), 137u);
  // The predicate accepts every row, so the set is smaller than the table exactly when a name
  // occurs twice.
  EXPECT_EQ(names_where([](const CommandRow&) { return true; }).size(), commands.size()) << "a name is listed twice";

  std::map<std::size_t, int> per_length;
  for (const CommandRow& row : commands) {
    // These limits match the lookup test in dispatch_test.cpp, which tries unknown names from
    // length 7 to 32, one step beyond either end.
    EXPECT_GE(row.name.size(), 8u) << row.name;
    EXPECT_LE(row.name.size(), 31u) << row.name;
    ++per_length[row.name.size()];
  }
  // Asks with count() because operator[] would insert the missing length and make the loop below
  // visit it.
  for (std::size_t absent : {10u, 27u, 28u, 30u}) EXPECT_EQ(per_length.count(absent), 0u) << absent;
  for (const auto& [length, count] : per_length) EXPECT_LE(count, 12) << "names of length " << length;
}

TEST(CommandTable, SpawnsExactlyTheCommandsThatWaitOnDisksDevicesDialogsOrTheNetwork) {
  const std::set<std::string> pool = {
      "save_diagnostic_file",   "get_diagnostic_summary", "open_data_dir",          "list_input_devices",         "open_models_dir",
      "copy_notice_text",       "copy_to_clipboard",      "pick_app",                   "delete_history_entries",
      "set_history_entry_name", "read_recording",         "export_recording",           "delete_selected_recordings",
      "preview_recordings_cleanup", "save_stats_card",    "copy_stats_card_image",      "open_notes_dir",             "pick_notes_dir",
      "save_history_as_notes",  "install_update",         "get_notes",                  "save_note",
      "set_notes_dir",          "delete_note",            "set_note_pinned",            "set_persist_history"};
  const std::set<std::string> on_runtime = {"check_for_update", "download_update"};

  // The sets are compared whole, so a command that moves to or from the pool fails here until the
  // list is changed with it.
  EXPECT_EQ(names_where([](const CommandRow& s) { return s.run == RunMode::pool; }), pool);
  EXPECT_EQ(names_where([](const CommandRow& s) { return s.run == RunMode::spawned; }), on_runtime);
  // Quick commands are counted and not listed: 137 rows less 26 on the pool and 2 on the runtime
  // leaves 109. A new command therefore changes a number here as well as the table size.
  EXPECT_EQ(names_where([](const CommandRow& s) { return s.run == RunMode::quick; }).size(), 109u);
}

TEST(CommandTable, AnswersOptionalTextAndRawBytesOnlyWhereTheOwnersDo) {
  EXPECT_EQ(names_where([](const CommandRow& s) { return s.reply == ReplyForm::optional_text; }),
            (std::set<std::string>{"model_download_in_progress", "get_save_banner", "get_history_disk_warning",
                                   "clear_history", "delete_history_entry", "delete_history_recording",
                                   "delete_note", "take_pending_route"}));
  EXPECT_EQ(names_where([](const CommandRow& s) { return s.reply == ReplyForm::bytes; }),
            (std::set<std::string>{"read_recording"}));
}

TEST(CommandTable, FindsEachNameAtItsOwnRow) {
  // Compares the index and not just success, since a lookup that landed on a neighbouring row
  // would run the wrong command.
  for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(find_command(commands[i].name), i) << commands[i].name;
}

TEST(CommandRegistration, RegistersOnlyTheCommandsWhoseOperationsExist) {
  StateRegistry state;
  Runtime runtime;
  // Built from the registry and the runtime, so both are declared first and are destroyed after
  // it.
  Dispatcher dispatcher(state, runtime);
  commands::register_commands(dispatcher);
  // Each owner's block adds its names here; a command dropped from the registration fails this.
  const std::set<std::string> registered = names_where([&](const CommandRow& s) { return dispatcher.registered(s.name); });
  for (const char* name : {"get_app_version", "get_build_id", "get_build_features",  // build identity
                           "list_input_devices", "set_input_device",                // microphones
                           "set_transform_flags", "set_dictionary", "set_snippets", "set_filler_words",
                           "set_backtrack_triggers", "set_vocabulary", "set_no_punctuation_apps",
                           "set_spoken_punctuation", "set_punctuation", "get_transform_defaults",
                           "get_app_choices", "pick_app",  // transform settings
                           "set_language", "set_model", "get_model_status", "check_model_memory",
                           "list_models", "list_model_catalog", "download_model", "model_download_in_progress",
                           "delete_model", "open_models_dir",  // models
                           "get_prompts", "set_prompts", "reset_prompts", "set_prompt_order", "render_prompt",
                           "render_history_prompt", "open_prompts_page", "save_history_as_notes",  // prompts
                           "delete_history_entries", "delete_selected_recordings",
                           "preview_recordings_cleanup"}) {  // bulk deletion and the cleanup preview
    // The check runs one way: a listed name must be registered, while a registered name outside
    // the list passes.
    EXPECT_TRUE(registered.contains(name)) << name;
  }
}

}  // namespace
}  // namespace zidivar_lib
