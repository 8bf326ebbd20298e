// The theme the shell paints a window in before its page runs: read from the
// pages' own local storage, by the pages' rule.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "platform/stored_theme.h"
#include "platform/web_storage.h"
#include "support/temp_dir.h"

namespace zidivar_test {
namespace {

using zidivar_lib::platform::stored_theme_choice;

TEST(StoredTheme, the_pages_choice_is_read_and_anything_else_is_system) {
  struct Case {
    const char* stored;
    const char* choice;
  };
  const Case cases[] = {
      {"dark", "dark"},    {"light", "light"}, {"system", "system"},
      // The pages take only the exact words.
      {"Dark", "system"},  {"dark ", "system"}, {"", "system"},   {"dusk", "system"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(store_page_value(dir.path(), "zemo-theme", c.stored));
    ASSERT_TRUE(store_page_value(dir.path(), "zemo-sidebar", "collapsed"));
    EXPECT_EQ(stored_theme_choice(dir.path()), c.choice) << "stored \"" << c.stored << "\"";
  }
}

TEST(StoredTheme, a_missing_or_unreadable_store_is_system) {
  TempDir never_run;
  EXPECT_EQ(stored_theme_choice(never_run.path()), "system");

  TempDir other_keys_only;
  ASSERT_TRUE(store_page_value(other_keys_only.path(), "zemo-sidebar", "collapsed"));
  EXPECT_EQ(stored_theme_choice(other_keys_only.path()), "system");

  TempDir not_a_database;
  std::filesystem::create_directories(page_storage_file(not_a_database.path()).parent_path());
  std::ofstream(page_storage_file(not_a_database.path())) << "dark dark dark dark";
  EXPECT_EQ(stored_theme_choice(not_a_database.path()), "system");

  // A value stored as text rather than WebKit's UTF-16 bytes is no choice of the pages.
  TempDir text_value;
  ASSERT_TRUE(store_page_value(text_value.path(), "zemo-sidebar", "x"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(page_storage_file(text_value.path()).c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "INSERT INTO ItemTable VALUES ('zemo-theme', 'dark')", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(stored_theme_choice(text_value.path()), "system");
}

TEST(StoredTheme, reading_leaves_the_store_as_it_was) {
  TempDir dir;
  ASSERT_TRUE(store_page_value(dir.path(), "zemo-theme", "dark"));
  const auto file = page_storage_file(dir.path());
  const auto before = std::filesystem::last_write_time(file);
  const auto size = std::filesystem::file_size(file);
  EXPECT_EQ(stored_theme_choice(dir.path()), "dark");
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  EXPECT_EQ(std::filesystem::file_size(file), size);
  for (const char* side : {"-journal", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(file.string() + side)) << side;
}

}  // namespace
}  // namespace zidivar_test
