/*
 * Runs settings_backup in a temporary folder filled with hand-named copies and checks which names
 * survive, what the new copy is called and which mode it has. A second test blocks the staging
 * path and expects a failed result.
 */
#include "settings/backup.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib::settings {
namespace {

namespace fs = std::filesystem;

TEST(SettingsBackup, CopiesInOneMillisecondAreCountedAndTheOldestByNameArePruned) {
  zidivar_test::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  const std::vector<std::string> older = {
      "settings.20240101T000000Z.bak.json",     "settings.20240101T000000001Z.bak.json",
      "settings.20250101T120000000Z.bak.json",  "settings.20250101T120000000Z-1.bak.json",
      "settings.20250301T080000500Z.bak.json",  "settings.20250601T080000500Z.bak.json",
      "settings.20250701T080000500Z.bak.json",
  };
  // Pruning must pass over these: 30 February, a counter after a time without milliseconds, a
  // counter of 0 and another prefix. The 2019 name would be the first to go if it counted.
  const std::vector<std::string> never = {
      "settings.20191231T235959000Z.bak.json", "settings.20260230T101010000Z.bak.json",
      "settings.20260101T101010Z-1.bak.json", "settings.20260101T101010000Z-0.bak.json", "notes.bak.json"};
  for (const auto& name : older) zidivar_test::spit(dir.path() / name, "old");
  for (const auto& name : never) zidivar_test::spit(dir.path() / name, "keep");

  // Seven older copies and this one make eight; two go and six stay.
  const auto first = settings_backup(file, "{\"a\":1}", "20261214T155500123Z");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filename(), "settings.20261214T155500123Z.bak.json");
  EXPECT_EQ(zidivar_test::slurp(*first), "{\"a\":1}");
  // The two oldest by the time in their names went; the six-digit time sorts as .000.
  EXPECT_FALSE(fs::exists(dir.path() / older[0]));
  EXPECT_FALSE(fs::exists(dir.path() / older[1]));
  for (std::size_t i = 2; i < older.size(); ++i) EXPECT_TRUE(fs::exists(dir.path() / older[i])) << older[i];
  for (const auto& name : never) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;

  // Same stamp again: the plain name is taken, so -1 is added.
  const auto second = settings_backup(file, "{}", "20261214T155500123Z");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "settings.20261214T155500123Z-1.bak.json");
  EXPECT_EQ(zidivar_test::mode_of(*second), 0600u);
}

TEST(SettingsBackup, ACopyThatCannotBeWrittenIsAnError) {
  zidivar_test::TempDir dir;
  // A file where the staging folder belongs stops even root, unlike permission bits.
  zidivar_test::spit(dir.path() / ".zidivar-tmp", "");
  EXPECT_FALSE(settings_backup(dir.path() / "settings.json", "x"));
}

}  // namespace
}  // namespace zidivar_lib::settings
