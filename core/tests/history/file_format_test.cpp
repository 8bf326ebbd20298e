// The history file's exact bytes, against files written by hand.
#include <gtest/gtest.h>

#include "history/file_format.h"
#include "history/fixtures.h"
#include "history/ring.h"
#include "support/temp_dir.h"

namespace zidivar_lib::history {
namespace {

using zidivar_test::golden;

TEST(HistoryFile, every_key_escape_and_nesting_matches_the_golden_file_byte_for_byte) {
  EXPECT_EQ(serialize_history(zidivar_test::golden_rows()), golden("full.json"));
}

TEST(HistoryFile, small_rows_write_only_what_they_hold) {
  EXPECT_EQ(serialize_history({}), "[]");
  HistoryEntry bare;
  bare.text = "hi";
  bare.timestamp_ms = 12;
  // A zero count is written as nothing: the expected text below has no "fixes" object at all.
  bare.fixes.snippets = 0;
  EXPECT_EQ(serialize_history({bare}),
            "[\n  {\n    \"type\": \"transcription\",\n    \"text\": \"hi\",\n    \"timestamp_ms\": 12\n  }\n]");
  // A problem row carries no severity: absence means problem.
  bare.kind = HistoryEntryKind::error;
  EXPECT_EQ(serialize_history({bare}).find("severity"), std::string::npos);
}

TEST(HistoryFile, ids_are_never_written_so_two_saves_of_one_ring_are_identical) {
  auto rows = zidivar_test::golden_rows();
  const std::string first = serialize_history(rows);
  // Only the ids differ between the two calls, so an id leaking into the output would show up as a
  // changed string.
  for (auto& row : rows) row.id = "another";
  EXPECT_EQ(serialize_history(rows), first);
}

TEST(HistoryFile, a_write_replaces_the_file_whole_and_a_failed_one_leaves_it_as_it_was) {
  zidivar_test::TempDir dir;
  History history;
  zidivar_test::fill(history, zidivar_test::golden_rows());
  const auto path = dir.path() / "history.json";
  ASSERT_TRUE(history_write(path, history, false));
  EXPECT_EQ(zidivar_test::slurp(path), golden("full.json"));
  // The flipped last argument must not change the content: the same rows give the same bytes, and
  // the file ends up readable and writable by its owner only.
  ASSERT_TRUE(history_write(path, history, true));
  EXPECT_EQ(zidivar_test::slurp(path), golden("full.json"));
  EXPECT_EQ(zidivar_test::mode_of(path), 0600u);

  // The staging folder cannot be made: the old file stays byte for byte.
  std::filesystem::remove_all(dir.path() / ".zidivar-tmp");
  // A plain file under the folder's name blocks its creation. Whatever stands there has to be
  // removed first, since the name can hold only one entry.
  zidivar_test::spit(dir.path() / ".zidivar-tmp", "a file in the way");
  // The ring is emptied so that a write that did go through would leave "[]", which cannot be
  // mistaken for the golden rows.
  zidivar_test::fill(history, {});
  EXPECT_FALSE(history_write(path, history, false));
  EXPECT_EQ(zidivar_test::slurp(path), golden("full.json"));
}

TEST(HistoryFile, decimal_form_of_128_bit_values) {
  EXPECT_EQ(u128_decimal(0), "0");
  EXPECT_EQ(u128_decimal(18446744073709551615ull), "18446744073709551615");
  // The first value past 64 bits, 2^64. The operand is widened before the addition, because in 64
  // bits the sum would wrap to 0.
  EXPECT_EQ(u128_decimal(u128{18446744073709551615ull} + 1), "18446744073709551616");
  // All 128 bits set, 2^128 - 1, is the largest input and gives 39 digits.
  EXPECT_EQ(u128_decimal(~u128{0}), "340282366920938463463374607431768211455");
}

}  // namespace
}  // namespace zidivar_lib::history
