/*
 * Checks how the updater reads its key and its signed-version flag from JSON settings, then holds
 * the build's own settings to the same readers. The tables feed small documents to one reader
 * each, covering missing, mistyped and blank values as well as good ones. No state is shared
 * between the tests, so a new case is just a new row.
 */
#include "updater/public_key.h"

#include <gtest/gtest.h>

#include "shell_config/plugin_settings.h"

namespace zidivar_lib::updater {
namespace {

using nlohmann::ordered_json;

TEST(UpdaterPublicKey, AnswersTheStoredTextOrNothing) {
  struct Case {
    const char* name;
    ordered_json settings;
    std::optional<std::string> key;
  };
  // The stored text comes back unchanged or not at all. The placeholder is matched exactly, so one
  // leading space already makes it a key, while text of nothing but whitespace counts as none.
  const Case cases[] = {
      {"a key", {{"updater", {{"pubkey", "abc"}}}}, "abc"},
      {"kept untrimmed", {{"updater", {{"pubkey", " abc "}}}}, " abc "},
      {"space before the placeholder is a key",
       {{"updater", {{"pubkey", " REPLACE_WITH_THE_GENERATED_UPDATER_PUBLIC_KEY"}}}},
       " REPLACE_WITH_THE_GENERATED_UPDATER_PUBLIC_KEY"},
      {"the placeholder", {{"updater", {{"pubkey", "REPLACE_WITH_THE_GENERATED_UPDATER_PUBLIC_KEY"}}}}, std::nullopt},
      {"blank", {{"updater", {{"pubkey", " \t\n"}}}}, std::nullopt},
      {"empty", {{"updater", {{"pubkey", ""}}}}, std::nullopt},
      {"not text", {{"updater", {{"pubkey", 5}}}}, std::nullopt},
      {"missing", {{"updater", ordered_json::object()}}, std::nullopt},
      {"updater not an object", {{"updater", "x"}}, std::nullopt},
      {"no updater", ordered_json::object(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(updater_public_key(c.settings), c.key) << c.name;
}

TEST(UpdaterPublicKey, OnlyTheBooleanTrueRequiresASignedVersion) {
  struct Case {
    const char* name;
    ordered_json settings;
    bool required;
  };
  // When both spellings are present the camel case one decides, even when it says false. The text
  // "true" is not the boolean and does not switch the rule on.
  const Case cases[] = {
      {"camel case", {{"updater", {{"requireSignedVersion", true}}}}, true},
      {"kebab case", {{"updater", {{"require-signed-version", true}}}}, true},
      {"camel case first", {{"updater", {{"requireSignedVersion", false}, {"require-signed-version", true}}}}, false},
      {"false", {{"updater", {{"requireSignedVersion", false}}}}, false},
      {"the text true", {{"updater", {{"requireSignedVersion", "true"}}}}, false},
      {"not set", {{"updater", ordered_json::object()}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(require_signed_version(c.settings), c.required) << c.name;
}

TEST(PluginSettings, CarryTheBuildsOwnMinisignKeyAndThePassiveInstallMode) {
  const ordered_json& settings = shell_config::plugin_settings();
  ASSERT_EQ(settings.size(), 1u);
  const auto key = updater_public_key(settings);
  // Stops here if there is no key, because the lines below dereference it and index a const
  // object, which needs the "updater" entry to exist.
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 152u);
  EXPECT_EQ(settings["updater"]["windows"]["installMode"], "passive");
  EXPECT_FALSE(settings["updater"].contains("endpoints"));
  // A signed old release must not pass for a new one: this build requires the signed version.
  EXPECT_TRUE(require_signed_version(settings));
}

}  // namespace
}  // namespace zidivar_lib::updater
