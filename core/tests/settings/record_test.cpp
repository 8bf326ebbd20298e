/*
 * Pins the stored form of the settings record in both directions: settings_to_value and
 * settings_file_text produce the text, settings_from_json reads it. One complete text fixes the
 * defaults, one table lists odd input that still reads, and another lists input that must fail as
 * a whole. The last test sends a record with changed values through both directions and expects an
 * equal one back.
 */
#include "settings/record.h"

#include <gtest/gtest.h>

#include <string>

namespace zidivar_lib::settings {
namespace {

// What a fresh profile's file holds, byte for byte.
constexpr std::string_view golden_defaults = R"({
  "mic": null,
  "inject_mode": "paste",
  "trailing_space": true,
  "silence_ms": 0,
  "history_size": 200,
  "history_unlimited": false,
  "persist_history": true,
  "pill_x": null,
  "pill_y": null,
  "shortcut": "CmdOrCtrl+Shift+U",
  "transforms": {
    "remove_fillers": false,
    "enable_backtrack": false,
    "filler_words": null,
    "backtrack_triggers": null,
    "dictionary": [],
    "snippets": []
  },
  "stats_enabled": true,
  "typing_baseline_wpm": 40,
  "language": "en",
  "multilingual_enabled": false,
  "model": null,
  "dictation_mode": "flow",
  "onboarding_seen": false,
  "update_auto_check": true,
  "sounds_enabled": false,
  "notes_dir": null,
  "failed_note_deletions": [],
  "pinned_notes": [],
  "vocabulary": [],
  "spoken_punctuation": false,
  "no_punctuation_apps": [],
  "punctuation": true,
  "launch_at_login": true,
  "pill_always_on": false,
  "pill_slot": "open-zemopad",
  "show_shortcut_on_pill": true,
  "shortcut_on_pill_auto_hidden": false,
  "main_window_mode": "auto",
  "open_window_shortcut": null,
  "long_dictation_hold": true,
  "show_live_preview": true,
  "save_recordings": true,
  "prompts": {
    "custom": [],
    "default_id": null
  },
  "prompt_order": [],
  "settings_schema": 1
})";

TEST(SettingsRecord, DefaultsAreWrittenAsTheGoldenFile) {
  const auto value = settings_to_value(settings_default());
  // Counts top-level keys only: transforms and prompts are one each, whatever they hold.
  EXPECT_EQ(value.size(), 40u);
  EXPECT_EQ(settings_file_text(value).value(), golden_defaults);
  // The golden file reads back as the defaults.
  EXPECT_EQ(settings_from_json(golden_defaults).value(), settings_default());
}

TEST(SettingsRecord, AnEmptyObjectReadsAsAFileThatPredatesEveryKey) {
  PersistedSettings expected = settings_default();
  // These two keys mean something else when absent than in a fresh record: launch_at_login reads
  // as false instead of true, and settings_schema as 0 instead of 1.
  expected.launch_at_login = false;
  expected.settings_schema = 0;
  EXPECT_EQ(settings_from_json("{}").value(), expected);
  EXPECT_EQ(settings_from_json(" \n{ }\t").value(), expected);
}

// A text that must read, and the check to run on the result.
struct Accepted {
  std::string json;
  std::function<void(const PersistedSettings&)> check;
};

TEST(SettingsRecord, TolerantKeysAndNestedDefaultsAreRead) {
  // Tolerant keys fall back instead of failing. For a value that is not a boolean, punctuation
  // stays true and spoken_punctuation stays false, each at its default. A tolerant list drops
  // items that are not strings, so ["Ada", 3, null, "Grace"] leaves two names, and a value that is
  // no list at all gives an empty one.
  const std::vector<Accepted> cases = {
      {R"({"punctuation": "no"})", [](auto& s) { EXPECT_TRUE(s.punctuation); }},
      {R"({"punctuation": 0})", [](auto& s) { EXPECT_TRUE(s.punctuation); }},
      {R"({"punctuation": null})", [](auto& s) { EXPECT_TRUE(s.punctuation); }},
      {R"({"punctuation": false})", [](auto& s) { EXPECT_FALSE(s.punctuation); }},
      {R"({"spoken_punctuation": 1})", [](auto& s) { EXPECT_FALSE(s.transforms.spoken_punctuation); }},
      {R"({"spoken_punctuation": "yes"})", [](auto& s) { EXPECT_FALSE(s.transforms.spoken_punctuation); }},
      {R"({"spoken_punctuation": true})", [](auto& s) { EXPECT_TRUE(s.transforms.spoken_punctuation); }},
      {R"({"vocabulary": "Ada"})", [](auto& s) { EXPECT_TRUE(s.transforms.vocabulary.empty()); }},
      {R"({"vocabulary": ["Ada", 3, null, "Grace"]})",
       [](auto& s) { EXPECT_EQ(s.transforms.vocabulary, (std::vector<std::string>{"Ada", "Grace"})); }},
      {R"({"no_punctuation_apps": ["term", {}, "vim"]})",
       [](auto& s) { EXPECT_EQ(s.no_punctuation_apps, (std::vector<std::string>{"term", "vim"})); }},
      {R"({"prompt_order": 7})", [](auto& s) { EXPECT_TRUE(s.prompts.order.empty()); }},
      {R"({"pill_slot": null})", [](auto& s) { EXPECT_FALSE(s.pill_slot); }},
      {R"({"pill_x": -20, "pill_y": 2147483647})",
       [](auto& s) {
         EXPECT_EQ(s.pill_x, -20);
         // The top of the signed 32-bit range; 2147483648, one more, is in the refused table.
         EXPECT_EQ(s.pill_y, 2147483647);
       }},
      {R"({"silence_ms": 4294967295})", [](auto& s) { EXPECT_EQ(s.silence_ms, 4294967295u); }},
      {R"({"transforms": {}})", [](auto& s) { EXPECT_EQ(s.transforms, transforms::TransformConfig{}); }},
      {R"({"transforms": {"filler_words": [], "dictionary": [{"to": "b", "from": "a", "note": 1}]}})",
       [](auto& s) {
         // An explicit empty list stays a list, while the defaults hold null here.
         EXPECT_EQ(s.transforms.filler_words, std::vector<std::string>{});
         ASSERT_EQ(s.transforms.dictionary.size(), 1u);
         // The entry lists "to" before "from" and has an unknown "note" key; neither matters.
         EXPECT_EQ(s.transforms.dictionary[0].from, "a");
       }},
      {R"({"prompts": {}})", [](auto& s) { EXPECT_EQ(s.prompts, prompts::PromptLibrary{}); }},
      {R"({"prompts": {"custom": [{"id": "p1", "name": "Tidy"}]}})",
       [](auto& s) {
         ASSERT_EQ(s.prompts.custom.size(), 1u);
         // A prompt may lack its body, whereas a snippet with only a trigger is refused.
         EXPECT_EQ(s.prompts.custom[0].body, "");
       }},
      {R"({"future_key": {"deep": [1, {"x": null}]}, "mic": "USB"})", [](auto& s) { EXPECT_EQ(s.mic, "USB"); }},
      {R"({"dictation_mode": "instant", "main_window_mode": "maximized", "inject_mode": "type"})",
       [](auto& s) {
         EXPECT_EQ(s.dictation_mode, DictationMode::instant);
         EXPECT_EQ(s.main_window_mode, MainWindowMode::maximized);
         EXPECT_EQ(s.inject_mode, InjectMode::type);
       }},
  };
  for (const Accepted& c : cases) {
    auto read = settings_from_json(c.json);
    // Must stop the test on failure, because the check dereferences the result.
    ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error();
    c.check(*read);
  }
}

TEST(SettingsRecord, AnyFaultInAnyKeyFailsTheWholeRead) {
  // The strict side. 1500.0 and 1e3 are whole amounts but written as floating-point numbers, so
  // silence_ms refuses them; 4294967296 is one past the unsigned 32-bit range. Unlike vocabulary,
  // pinned_notes does not drop a bad item but fails. Enum names are case-sensitive, a repeated key
  // fails at the top level and inside transforms, and so does text after the closing brace.
  const std::vector<std::string> refused = {
      R"({"pinned_notes": ["a.md", 3]})",
      R"({"trailing_space": null})",
      R"({"silence_ms": -1})",
      R"({"silence_ms": 1500.0})",
      R"({"silence_ms": 1e3})",
      R"({"silence_ms": 4294967296})",
      R"({"pill_x": 2147483648})",
      R"({"pill_y": -2147483649})",
      R"({"pill_x": 1.5})",
      R"({"dictation_mode": "Flow"})",
      R"({"inject_mode": null})",
      R"({"main_window_mode": 1})",
      R"({"pill_slot": "open-notes"})",
      R"({"shortcut": null})",
      R"({"language": 5})",
      R"({"mic": 7})",
      R"({"mic": "a", "mic": "b"})",
      R"({"transforms": {"snippets": [], "snippets": []}})",
      R"({"transforms": null})",
      R"({"transforms": {"dictionary": [{"from": "a"}]}})",
      R"({"transforms": {"snippets": [{"trigger": "sig"}]}})",
      R"({"transforms": {"remove_fillers": "yes"}})",
      R"({"transforms": {"filler_words": ["um", 1]}})",
      R"({"prompts": "none"})",
      R"({"prompts": {"custom": [{"id": 3}]}})",
      R"({"prompts": {"default_id": false}})",
      R"([])",
      R"({"mic": null} x)",
      R"({"mic": null)",
      "",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(settings_from_json(text).has_value()) << text;
  }
}

TEST(SettingsRecord, AReadErrorNamesItsLineAndColumn) {
  const auto read = settings_from_json("{\n  \"mic\": null,\n  \"mic\": null\n}");
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().find("line 3"), std::string::npos) << read.error();
  // A value of the wrong type must be reported with its key as well as its line.
  const auto typed = settings_from_json("{\n  \"silence_ms\": \"x\"\n}");
  ASSERT_FALSE(typed.has_value());
  EXPECT_NE(typed.error().find("silence_ms"), std::string::npos) << typed.error();
  EXPECT_NE(typed.error().find("line 2"), std::string::npos) << typed.error();
}

TEST(SettingsRecord, AWrittenRecordReadsBackEqual) {
  PersistedSettings s = settings_default();
  s.mic = "Studio — 2";
  s.pill_x = -5;
  // A cleared slot has to be written out, since a file without the key reads as the default slot.
  s.pill_slot.reset();
  s.transforms.dictionary = {{"kubernetes", "Kubernetes"}};
  s.transforms.snippets = {{"my sig", "Best,\nAda"}};
  // An empty list must not turn into null, the default, on the way through the file.
  s.transforms.backtrack_triggers = std::vector<std::string>{};
  // In memory this and spoken_punctuation belong to transforms, but in the file they are top-level
  // keys, so writer and reader must both move them.
  s.transforms.vocabulary = {"Zidi"};
  s.transforms.spoken_punctuation = true;
  s.prompts.custom = {{"p1", "Tidy", "Tidy this"}};
  s.prompts.set_aside = {{"bad", "", ""}};
  // Stored as the top-level key prompt_order, outside the prompts object.
  s.prompts.order = {"p1"};
  s.open_window_shortcut = "Alt+W";
  // The number must come back as given, not reset to the default 1.
  s.settings_schema = 7;
  const std::string text = settings_file_text(settings_to_value(s)).value();
  EXPECT_NE(text.find("Studio — 2"), std::string::npos) << "non-ASCII text is written as UTF-8";
  // The default text has no such key; it appears here because the list has an entry.
  EXPECT_NE(text.find("\"set_aside\""), std::string::npos);
  EXPECT_EQ(settings_from_json(text).value(), s);
}

}  // namespace
}  // namespace zidivar_lib::settings
