// The ring: its bound, names that survive eviction, and rows made from the
// transforms' result.
#include <gtest/gtest.h>

#include "history/ring.h"

namespace zidivar_lib::history {
namespace {

// The id is copied from the text before the text is moved out, so this order has to stay. Id and
// text are equal, which lets a test remove a row by its word.
HistoryEntry row(std::string text, std::optional<std::string> session = {}, std::optional<std::string> name = {}) {
  HistoryEntry r;
  r.id = text;
  r.text = std::move(text);
  r.session = std::move(session);
  r.name = std::move(name);
  return r;
}

std::vector<std::string> texts(History& history) {
  std::vector<std::string> out;
  for (const auto& r : history_snapshot(history)) out.push_back(r.text);
  return out;
}

// With a cap of 5, the sixth push drops "1". While unlimited is set the cap is ignored, so "7"
// makes six rows, and the explicit trim then drops "2".
TEST(HistoryRing, the_bound_evicts_the_oldest_rows_and_unlimited_keeps_everything) {
  History history;
  history.with([](HistoryRing& ring) { ring.cap = 5; });
  for (int i = 1; i <= 6; ++i) history_push(history, row(std::to_string(i)));
  EXPECT_EQ(texts(history), (std::vector<std::string>{"2", "3", "4", "5", "6"}));
  history.with([](HistoryRing& ring) { ring.unlimited = true; });
  history_push(history, row("7"));
  EXPECT_EQ(texts(history).size(), 6u);
  history.with([](HistoryRing& ring) {
    ring.unlimited = false;
    trim_to_bound(ring);
  });
  EXPECT_EQ(texts(history), (std::vector<std::string>{"3", "4", "5", "6", "7"}));
}

// In the first ring the name passes over "x", which belongs to s#2, and lands on "b"; "c" stays
// unnamed. In the second, the next row of s#1 already has a name, so "Old" is lost and the search
// ends there. Two rows without a session do not count as one dictation, and an empty ring is
// accepted.
TEST(HistoryRing, an_evicted_name_moves_only_to_the_next_unnamed_row_of_its_dictation) {
  std::deque<HistoryEntry> ring{row("a", "s#1", "Trip"), row("x", "s#2"), row("b", "s#1"), row("c", "s#1")};
  evict_oldest_history_row(ring);
  EXPECT_EQ(ring[1].name, "Trip");
  EXPECT_FALSE(ring[2].name);

  std::deque<HistoryEntry> named{row("a", "s#1", "Old"), row("b", "s#1", "Mine"), row("c", "s#1")};
  evict_oldest_history_row(named);
  EXPECT_EQ(named[0].name, "Mine");
  EXPECT_FALSE(named[1].name) << "a row further on is never considered";

  std::deque<HistoryEntry> keyless{row("a", std::nullopt, "Old"), row("b")};
  evict_oldest_history_row(keyless);
  EXPECT_FALSE(keyless[0].name);
  std::deque<HistoryEntry> empty;
  evict_oldest_history_row(empty);
}

TEST(HistoryRing, a_row_keeps_only_marks_that_still_hold_their_text_in_utf16_units) {
  transforms::TransformOutput output;
  output.corrections = {{"zidi", "ZidiVar", 1}, {"gh", "GitHub", 1}};
  output.snippets_fired = {{"sig", 2}};
  output.fillers_removed = 2;
  output.backtracks_applied = 1;
  const std::string text = "\U0001F600 ZidiVar on GitHub, Best";  // the emoji is 4 bytes, 2 UTF-16 units
  // Ranges go in as byte offsets, end exclusive, with the index of the correction pair last. The
  // emoji takes two units fewer in UTF-16, so 5..12 becomes 3..10 and 16..22 becomes 14..20.
  output.marks = {
      {5, 12, 0},    // "ZidiVar": kept, at 3..10 in UTF-16
      {8, 14, 1},    // overlaps the one before: dropped
      {16, 22, 1},   // "GitHub": kept
      {16, 22, 5},   // pair out of range: dropped
  };
  // Both spans cover bytes 24..28, where the text reads "Best", so the one that expects "Else" is
  // dropped.
  output.snippet_spans = {{24, 28, 0, "Best"}, {24, 28, 0, "Else"}};
  const HistoryEntry r = new_history_row(text, u128{42}, output, std::nullopt, 7);
  EXPECT_EQ(r.fixes.marks, (std::vector<transforms::CorrectionMark>{{3, 10, 0}, {14, 20, 1}}));
  EXPECT_EQ(r.fixes.snippet_marks, (std::vector<transforms::CorrectionMark>{{22, 26, 0}}));
  // The count comes from snippets_fired, not from the single span that was kept. The next figure
  // adds 2 fillers and 1 backtrack.
  EXPECT_EQ(r.fixes.snippets, 2u);
  EXPECT_EQ(r.fixes.tidied, 3u);
  EXPECT_EQ(r.session, run_tag() + "#7");
  EXPECT_EQ(r.id.size(), 36u);
  EXPECT_EQ(r.id[14], '4');
  EXPECT_EQ(r.elapsed_ms, u128{42});
}

// The limit of 5 is more than the two rows that qualify, so the error row and the unheard one are
// skipped without being replaced. The result is newest first, while the snapshot is oldest first,
// which puts the error row at index 1.
TEST(HistoryRing, error_rows_have_no_session_and_newest_transcriptions_skip_them) {
  History history;
  history_push(history, row("one"));
  history_push(history, new_error_row("It failed.", RowSeverity::problem));
  HistoryEntry unheard = row("quiet");
  unheard.unheard = true;
  history_push(history, unheard);
  history_push(history, row("two"));
  const auto newest = newest_transcriptions(history, 5);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].text, "two");
  EXPECT_EQ(newest[1].text, "one");
  EXPECT_FALSE(history_snapshot(history)[1].session);
  EXPECT_TRUE(remove_rows(history, "one"));
  EXPECT_FALSE(remove_rows(history, "one"));
}

}  // namespace
}  // namespace zidivar_lib::history
