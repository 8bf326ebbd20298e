// Loading "history.json": fixtures for every refusal and every tolerant key,
// and the round trip with the writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "history/file_format.h"
#include "history/fixtures.h"
#include "history/loader.h"
#include "history/random_id.h"
#include "history/ring.h"
#include "history/saver.h"
#include "lib/app_state.h"
#include "platform/log_capture.h"
#include "support/temp_dir.h"

namespace zidivar_lib::history {
namespace {

namespace fs = std::filesystem;
using zidivar_test::LogCapture;

fs::path fixture(const std::string& name) { return fs::path(ZIDIVAR_TEST_SOURCE_DIR) / "history" / "fixtures" / name; }

// Gives each test an empty log, so a message found by contains() was logged by that test and not
// by an earlier one.
class HistoryLoad : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on to search a log
    // that is not being captured.
    ASSERT_TRUE(LogCapture::active());
    LogCapture::clear();
  }
};

TEST_F(HistoryLoad, refusals_name_the_category_and_place_and_leave_the_file_alone) {
  // `said` is the start of the expected message. Where it stops after the line number, the column
  // is left open.
  struct Case {
    std::string file;
    std::string said;
  } cases[] = {
      {"empty.json", "did not parse (Eof at line 1, column 0)"},
      {"duplicate_text.json", "did not parse (Data at line 5"},
      {"nesting_129.json", "did not parse (Syntax at line 1"},
      {"elapsed_129bit.json", "did not parse (Data at line 1"},
  };
  for (const Case& c : cases) {
    LogCapture::clear();
    const std::string before = zidivar_test::slurp(fixture(c.file));
    EXPECT_EQ(load_history(fixture(c.file)).kind, HistoryLoadOutcome::Kind::unreadable) << c.file;
    // The log shows the file name behind an ellipsis in place of the folder, so the full path is
    // not what to search for.
    EXPECT_TRUE(LogCapture::contains("history: \u2026/" + c.file + " " + c.said)) << c.file;
    EXPECT_EQ(zidivar_test::slurp(fixture(c.file)), before);
  }
}

TEST_F(HistoryLoad, strict_keys_refuse_the_whole_file) {
  // Each text breaks one rule: a missing or unknown value, null where a value is required, a
  // number that is negative, fractional or too large (18446744073709551616 is 2^64, one more than
  // 64 bits hold), a repeated key, a wrong type, or text after the array. One bad row refuses the
  // whole file, not just that row.
  const std::string cases[] = {
      R"([{"type":"transcription","text":"a"}])",
      R"([{"type":"note","text":"a","timestamp_ms":1}])",
      R"([{"type":"transcription","text":"a","timestamp_ms":1,"unheard":null}])",
      R"([{"type":"transcription","text":"a","timestamp_ms":-1}])",
      R"([{"type":"transcription","text":"a","timestamp_ms":1.5}])",
      R"([{"type":"transcription","text":"a","timestamp_ms":18446744073709551616}])",
      R"([{"type":"error","text":"a","timestamp_ms":1,"severity":null}])",
      R"([{"type":"transcription","text":"a","timestamp_ms":1,"fixes":null}])",
      R"([{"type":"transcription","text":"a","timestamp_ms":1,"fixes":{"tidied":1,"tidied":2}}])",
      R"([{"type":"transcription","text":"a","timestamp_ms":1,"fixes":{"corrections":[{"from":"a","to":"b"}]}}])",
      R"([{"type":"transcription","text":"a","timestamp_ms":1,"fixes":{"corrections":[{"from":"a","from":"c","to":"b","count":1}]}}])",
      R"([{"type":"transcription","text":"a","timestamp_ms":1,"audio":3}])",
      R"([{"type":"transcription","text":"a","timestamp_ms":1}] [])",
      R"({"type":"transcription"})",
      R"([5])",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(parse_history(text, "\u2026/history.json").kind, HistoryLoadOutcome::Kind::unreadable) << text;
  }
  // Twenty levels deep in an unknown key is fine, and skipped.
  const std::string deep = R"([{"type":"error","text":"a","timestamp_ms":1,"x":)" + std::string(20, '[') +
                           std::string(20, ']') + "}]";
  EXPECT_EQ(parse_history(deep, "h").kind, HistoryLoadOutcome::Kind::loaded);
  // 128 levels is the cap itself: it parses, and then fails as a shape.
  LogCapture::clear();
  // One bracket plus 127 makes 128 open levels, closed by 128. The category tells the two refusals
  // apart: "Data" means the nesting was accepted and the content was wrong, while the 129-level
  // fixture above stops with "Syntax".
  EXPECT_EQ(parse_history("[" + std::string(127, '[') + std::string(128, ']'), "h").kind,
            HistoryLoadOutcome::Kind::unreadable);
  EXPECT_TRUE(LogCapture::contains("(Data at line 1"));
}

TEST_F(HistoryLoad, tolerant_keys_cost_only_their_own_value) {
  // All ten rows must survive. Each check below looks at the one value that was lost, replaced or
  // kept, so the order of rows in the fixture matters.
  const HistoryLoadOutcome out = load_history(fixture("tolerant.json"));
  ASSERT_EQ(out.kind, HistoryLoadOutcome::Kind::loaded);
  ASSERT_EQ(out.rows.size(), 10u);
  const auto& r = out.rows;
  EXPECT_FALSE(r[0].provenance);
  EXPECT_FALSE(r[1].outcome);
  EXPECT_FALSE(r[2].name);
  EXPECT_EQ(r[3].name, std::string(80, 'n'));
  EXPECT_FALSE(r[4].heard_text);
  EXPECT_EQ(r[4].heard_fillers, (std::vector<std::string>{"um", "uh"}));
  // The second entry is kept with an empty name and a count of 0, so an incomplete entry does not
  // cost its neighbour.
  EXPECT_EQ(r[5].fixes.snippets_fired, (std::vector<transforms::SnippetFired>{{"sig", 2}, {"", 0}}));
  // The list is lost here but the separate total of 4 stays: the two are read independently.
  EXPECT_TRUE(r[6].fixes.snippets_fired.empty());
  EXPECT_EQ(r[6].fixes.snippets, 4u);
  EXPECT_EQ(r[7].fixes.marks, (std::vector<transforms::CorrectionMark>{{0, 2, 0}}));
  EXPECT_EQ(r[8].severity, RowSeverity::problem);
  // Strict keys refuse a repeat, as the duplicate "tidied" case above does. Here the later value
  // wins.
  ASSERT_TRUE(r[9].provenance) << "a tolerant record keeps the last of a repeated key";
  EXPECT_EQ(r[9].provenance->mode, DictationMode::instant);
  // The unknown key is gone after the next save.
  EXPECT_EQ(serialize_history({r[8]}).find("unknown_key"), std::string::npos);
}

TEST_F(HistoryLoad, elapsed_ms_holds_all_128_bits) {
  const HistoryLoadOutcome out = load_history(fixture("elapsed_128bit.json"));
  ASSERT_EQ(out.kind, HistoryLoadOutcome::Kind::loaded);
  EXPECT_EQ(out.rows[0].elapsed_ms, ~u128{0});
  // A row without a usable time must read as absent, not as 0, which is a valid time.
  EXPECT_FALSE(out.rows[1].elapsed_ms);
  // The digits follow the colon directly, so the value is written as a JSON number and not as a
  // quoted string.
  EXPECT_NE(serialize_history({out.rows.begin(), out.rows.end()}).find("\"elapsed_ms\": 340282366920938463463374607431768211455"),
            std::string::npos);
}

TEST_F(HistoryLoad, the_golden_file_round_trips_byte_for_byte_with_fresh_ids) {
  const HistoryLoadOutcome first = load_history(zidivar_test::golden_dir() / "full.json");
  ASSERT_EQ(first.kind, HistoryLoadOutcome::Kind::loaded);
  EXPECT_EQ(serialize_history({first.rows.begin(), first.rows.end()}), zidivar_test::golden("full.json"));
  const HistoryLoadOutcome second = load_history(zidivar_test::golden_dir() / "full.json");
  // The file holds no ids, so each load makes new ones. Nothing may rely on an id staying the same
  // across a restart.
  EXPECT_NE(first.rows[0].id, second.rows[0].id);
  // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(first.rows[0].id.size(), 36u);
}

TEST_F(HistoryLoad, a_bound_applied_while_reading_keeps_what_trimming_afterwards_keeps) {
  // Dictations of one to three rows, some named; eviction hands a name to the next row of its dictation.
  std::vector<HistoryEntry> written;
  for (int i = 0; i < 60; ++i) {
    HistoryEntry row;
    row.text = "row " + std::to_string(i);
    row.timestamp_ms = 1700000000000 + i;
    // Every seventh row steps back one dictation, so dictations are not all contiguous. Rows 6, 7
    // and 8 get run#2, run#1 and run#2, which means the next row of a dictation is not simply the
    // next row in the file.
    row.session = "run#" + std::to_string(i / 3 - (i % 7 == 0 ? 1 : 0));
    if (i % 5 == 0) row.name = "name " + std::to_string(i);
    written.push_back(std::move(row));
  }
  const std::string text = serialize_history(written);
  // Bounds 1 and 2 cut inside the last dictation, rows 57 to 59. 59 evicts a single row, and 200
  // is more than the 60 rows written, so nothing is evicted.
  for (const std::size_t bound : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{59}, std::size_t{200}}) {
    HistoryRing ring;
    ring.cap = bound;
    // The reference result: every row is parsed first and the ring is trimmed afterwards. The
    // bounded parse further down has to match it.
    const HistoryLoadOutcome whole = parse_history(text, "history.json");
    ring.rows.assign(whole.rows.begin(), whole.rows.end());
    trim_to_bound(ring);
    const HistoryLoadOutcome bounded = parse_history(text, "history.json", bound);
    // This must stop the test on a mismatch, because the loop below indexes both lists by the
    // ring's size.
    ASSERT_EQ(bounded.rows.size(), ring.rows.size()) << bound;
    // `read` counts the rows found in the file, not those kept: it is 60 even with a bound of 1.
    EXPECT_EQ(bounded.read, 60u);
    for (std::size_t i = 0; i < ring.rows.size(); ++i) {
      // Text and name are compared, but not ids, which differ between any two parses.
      EXPECT_EQ(bounded.rows[i].text, ring.rows[i].text) << bound;
      EXPECT_EQ(bounded.rows[i].name, ring.rows[i].name) << bound << " " << ring.rows[i].text;
    }
  }
}

// Runs restore and save against a data folder of its own. restore_history takes only the registry,
// so the folder reaches it through the environment, and the registry must already manage the
// objects that restoring and saving use.
class HistoryRestore : public HistoryLoad {
 protected:
  void SetUp() override {
    // Overriding SetUp hides the base version, and GoogleTest calls only the override, so the log
    // check and the clearing have to be called by hand.
    HistoryLoad::SetUp();
    zidivar_test::use_data_home(home.path());
    data = home.path() / "in.tovu.zidivar";
    // The tests put history.json here themselves before anything is saved, so the folder must
    // exist already.
    fs::create_directories(data);
    state.manage<History>();
    state.manage<HistoryUnreadable>();
    state.manage<PersistHistory>().store(true);
  }
  // Declared before the registry and so destroyed after it: the folder outlives the state that
  // works on it.
  zidivar_test::TempDir home;
  fs::path data;
  StateRegistry state;
};

TEST_F(HistoryRestore, three_hundred_rows_over_a_bound_of_200_are_read_then_trimmed_in_memory_only) {
  fs::copy_file(fixture("rows_300.json"), data / "history.json");
  restore_history(state);
  // The message gives the 300 rows read, not the 200 kept.
  EXPECT_TRUE(LogCapture::contains("history: loaded 300 entries from \u2026/history.json"));
  // The lambda returns a copy, so the checks below run on a snapshot outside with().
  const auto rows = state.state<History>().with([](HistoryRing& ring) { return ring.rows; });
  ASSERT_EQ(rows.size(), 200u);
  // The oldest rows go first: 300 rows less 200 kept drops row 0 to row 99.
  EXPECT_EQ(rows.front().text, "row 100");
  EXPECT_EQ(rows.front().name, "Kept name");
  // Restoring does not write the trimmed list back, so the file still holds all 300 rows.
  EXPECT_EQ(zidivar_test::slurp(data / "history.json"), zidivar_test::slurp(fixture("rows_300.json")));
  EXPECT_FALSE(state.state<HistoryUnreadable>().load());
}

TEST_F(HistoryRestore, outcomes_leave_the_ring_and_the_flag_as_each_case_needs) {
  restore_history(state);
  EXPECT_TRUE(LogCapture::contains("history: no saved file \u2014 first run"));
  EXPECT_FALSE(state.state<HistoryUnreadable>().load());

  // An empty list is a valid file and loads 0 rows, unlike the zero-byte file, which is refused as
  // Eof.
  zidivar_test::spit(data / "history.json", "[]");
  restore_history(state);
  EXPECT_TRUE(LogCapture::contains("history: loaded 0 entries"));

  // The byte 0xff never occurs in UTF-8. The brackets and quotes around it are well formed, so the
  // encoding alone causes the refusal.
  zidivar_test::spit(data / "history.json", "[\"\xff\"]");
  restore_history(state);
  EXPECT_TRUE(LogCapture::contains("could not be read (stream did not contain valid UTF-8); leaving it alone"));
  EXPECT_TRUE(state.state<HistoryUnreadable>().load());
  // No save replaces what could not be read.
  EXPECT_FALSE(history_save(state));
  EXPECT_EQ(zidivar_test::slurp(data / "history.json"), "[\"\xff\"]");
  EXPECT_TRUE(LogCapture::contains(std::string(UNREADABLE_HELD)));
}

TEST_F(HistoryRestore, a_file_over_the_size_cap_is_left_alone_unread_and_never_overwritten) {
  // Sparse: the size is real but costs no disk, and the reader must not read it to refuse it.
  const fs::path file = data / "history.json";
  zidivar_test::spit(file, "[");
  // One byte over the cap is the smallest size that must be refused. Growing the file this way
  // adds zero bytes without writing them.
  fs::resize_file(file, history_file_cap + 1);
  restore_history(state);
  EXPECT_TRUE(LogCapture::contains("could not be read (the file is larger than ZidiVar reads (512 MB)); leaving it alone"));
  EXPECT_TRUE(state.state<HistoryUnreadable>().load());
  EXPECT_FALSE(history_save(state));
  // Comparing the size is enough to notice a replacement, and it avoids reading half a gigabyte
  // back.
  EXPECT_EQ(fs::file_size(file), history_file_cap + 1);
}

// Opening a FIFO to read it waits for a writer: without a check start-up
// would hang for good. Each such entry is unreadable, left as it is.
TEST_F(HistoryRestore, a_fifo_or_device_in_the_files_place_is_unreadable_at_once) {
  const fs::path file = data / "history.json";
  // The two entries would block in different ways: a FIFO waits for a writer when opened, and
  // /dev/zero opens at once but never reaches an end.
  for (const auto& make : std::vector<std::function<void()>>{
           [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
           [&] { fs::create_symlink("/dev/zero", file); },
       }) {
    // Both calls in the list fail if the name is taken. remove() deletes the link itself, not the
    // device it points to, and does nothing in the first round.
    fs::remove(file);
    make();
    LogCapture::clear();
    // The first round leaves the flag set, so without this reset the second round would pass even
    // if its restore never set it.
    state.state<HistoryUnreadable>().store(false);
    restore_history(state);
    EXPECT_TRUE(LogCapture::contains("could not be read (the file is not a regular file); leaving it alone"));
    EXPECT_TRUE(state.state<HistoryUnreadable>().load());
    EXPECT_FALSE(history_save(state));
    // The check follows links, so it stays false for both entries. A save that had replaced one of
    // them would have left a regular file here.
    EXPECT_FALSE(fs::is_regular_file(file));
  }
}

TEST_F(HistoryRestore, a_failed_random_source_ends_the_program_with_its_logged_message) {
  // The file needs rows in it, because ids are made for loaded rows and that is what asks for
  // random bytes.
  fs::copy_file(zidivar_test::golden_dir() / "full.json", data / "history.json");
  // The block runs in a child process, so neither the exit nor the replaced random source reaches
  // the other tests. The last argument is matched against what the child wrote to stderr.
  EXPECT_EXIT(
      {
        set_random_source([](std::span<std::uint8_t>) -> std::expected<void, std::error_code> {
          return std::unexpected(std::error_code(ENOSYS, std::system_category()));
        });
        restore_history(state);
      },
      testing::ExitedWithCode(101), "could not retrieve random bytes for uuid: ");
}

}  // namespace
}  // namespace zidivar_lib::history
