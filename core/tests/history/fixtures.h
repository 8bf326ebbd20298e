/*
 * Supplies the history tests with known rows, the golden bytes those rows must serialize to, and
 * control over where the program looks for its data folder. golden_rows() and golden/full.json
 * describe the same content, so a change to one needs the same change in the other. fill() puts
 * such rows into a live History, and the two environment helpers change the whole process, so a
 * test sets the data home before it calls code that looks it up.
 */
#pragma once
// Rows and folders shared by the history tests.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/entry.h"
#include "history/state.h"
#include "support/files.h"

namespace zidivar_test {

inline std::filesystem::path golden_dir() { return std::filesystem::path(ZIDIVAR_TEST_SOURCE_DIR) / "history" / "golden"; }

inline std::string golden(const std::string& name) { return slurp(golden_dir() / name); }

// The three rows that golden/full.json holds.
inline std::vector<zidivar_lib::history::HistoryEntry> golden_rows() {
  using namespace zidivar_lib::history;
  HistoryEntry full;
  // Ids stay out of the file, and this text would be easy to spot in the output if one got in.
  full.id = "not-written";
  // The space after \x07 and after \x7f is needed: a hex escape takes in every hex digit that
  // follows, and "del" starts with two of them.
  full.text = "Quote \" back \\ tab \t nl \n cr \r bs \b ff \f bell \x07 del \x7f / \u2028 \U0001F600";
  full.timestamp_ms = 1700000000000;
  // The largest 128-bit value, so a writer or reader that narrows to 64 bits or to a double
  // changes the digits.
  full.elapsed_ms = ~u128{0};
  full.audio = "1700000000000-0a1b2c3d";
  full.fixes.corrections = {{"zidi", "ZidiVar", 2}};
  full.fixes.snippets = 3;
  full.fixes.snippets_fired = {{"sig", 3}};
  full.fixes.tidied = 4;
  full.fixes.marks = {{0, 5, 0}};
  full.fixes.snippet_marks = {{6, 9, 0}};
  full.provenance = Provenance{{ProvenanceModel::Kind::catalog, "base.en"}, zidivar_lib::DictationMode::instant};
  full.session = "run#7";
  full.unheard = true;
  full.name = "My name";
  full.heard_text = "zidi um";
  full.heard_fillers = {"um"};
  full.heard_backtracks = {"scratch that"};
  full.outcome = RowOutcome{RowTag::maybe_not_typed, "Nobody could tell."};

  HistoryEntry notice;
  notice.id = "x";
  notice.kind = HistoryEntryKind::error;
  notice.text = "Nothing heard.";
  notice.severity = RowSeverity::notice;

  HistoryEntry plain;
  plain.id = "y";
  plain.text = "plain";
  plain.timestamp_ms = 5;
  // Zero is set on purpose: a measured time of 0 is a different case from the row above, which
  // leaves the field unset.
  plain.elapsed_ms = 0;
  plain.fixes.tidied = 1;
  plain.provenance = Provenance{{ProvenanceModel::Kind::embedded, {}}, zidivar_lib::DictationMode::flow};
  return {full, notice, plain};
}

// Replaces whatever the ring held, so an empty vector clears it. The bound is neither applied nor
// changed here: more rows than ring.cap stay until something trims them.
inline void fill(zidivar_lib::history::History& history, std::vector<zidivar_lib::history::HistoryEntry> rows) {
  history.with([&](zidivar_lib::history::HistoryRing& ring) { ring.rows.assign(rows.begin(), rows.end()); });
}

// Points the data folder at `folder` for this test process.
inline void use_data_home(const std::filesystem::path& home) { ::setenv("XDG_DATA_HOME", home.c_str(), 1); }
// Leaves the program without a data folder.
inline void lose_data_home() {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
}

}  // namespace zidivar_test
