/*
 * Checks the summary text built from the diagnostic log, and the copying of that log to a path the
 * user picks. A fixture holds a state registry and a temporary folder; a test writes a log there,
 * asks for the summary and compares the text. The code under test learns the data folder through a
 * callback, so a test can point it at the temporary folder or make it fail. The save tests replace
 * the file dialog with a fake that gives a prepared answer.
 */
#include "diag/summary.h"

#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "diag/layout.h"
#include "settings/state.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "transcribe/builtin_model.h"

namespace zidivar_lib::diag {
namespace {

namespace fs = std::filesystem;
using zidivar_test::slurp;
using zidivar_test::spit;
using zidivar_test::TempDir;

struct Fixture {
  Fixture() {
    state.manage<InjectSettings>();
    state.manage<settings::DictationModeState>();
    state.manage<settings::ModelSelection>();
  }
  std::string summary() {
    return get_diagnostic_summary(state, [this] { return std::expected<fs::path, std::string>(dir.path()); });
  }
  // Lays the file out as the header, then the entries with one empty line between them: two
  // entries a and b become "a", an empty line, "b". The first entry follows the header directly.
  void write_log(const std::vector<std::string>& entries, std::string_view header = release_header) {
    std::string text(header);
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i > 0 ? "\n" : "") + entries[i] + "\n";
    spit(file, text);
  }
  // Cuts from the label to the end of its line. If the label were missing, substr would throw on
  // npos, so the test fails here instead of comparing some other text.
  std::string log_line() {
    const std::string s = summary();
    const std::size_t at = s.find("Log           : ");
    return s.substr(at, s.find('\n', at) - at);
  }

  StateRegistry state;
  TempDir dir;
  fs::path file = dir.path() / "zidivar-diagnostic.log";
};

// The text through the number and its space is 55 bytes, the dash taking three of them, so the
// default length adds five x's. A length below 54 would cut into the number, and entries could no
// longer be told apart.
std::string entry(int n, std::size_t length = 60) {
  std::string e = fmt::format("[2024-06-01 09:00:00] INFO  zidivar_lib — entry {:04} ", n);
  e.resize(length, 'x');
  return e;
}

TEST(DiagSummary, without_a_log_it_is_the_header_the_facts_and_the_no_log_line) {
  Fixture f;
  const std::string s = f.summary();
  EXPECT_TRUE(s.starts_with("ZidiVar diagnostic summary\n==========================\n"));
  EXPECT_NE(s.find("zidivar-diagnostic.log in ZidiVar's data folder"), std::string::npos);
  EXPECT_NE(s.find("App version   : "), std::string::npos);
  // This build's own model is named: the stand-in is never called English.
  const std::string_view model = transcribe::builtin_model_is_real()
                                     ? "the built-in English model"
                                     : "the built-in stand-in model, which types meaningless words";
  EXPECT_TRUE(s.ends_with(fmt::format("Speech model  : {} (still loading)\n"
                                      "Log           : no diagnostic log on this machine — ZidiVar has had nothing "
                                      "to record.\n",
                                      model)))
      << s;
}

TEST(DiagSummary, a_log_that_is_not_text_is_said_to_be_unreadable) {
  Fixture f;
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The file exists but is not text, which
  // must read differently from having no log.
  spit(f.file, "\xff\xfe");
  EXPECT_TRUE(f.summary().ends_with(
      "Log           : the diagnostic log could not be read. That is a fact about the file, not about ZidiVar — "
      "there may or may not be entries in it.\n"));
}

TEST(DiagSummary, the_log_line_counts_entries_in_the_right_number) {
  Fixture f;
  const std::pair<int, std::string> cases[] = {
      {0, "Log           : 0 entries in the full file, 0 shown below (newest last)"},
      {1, "Log           : 1 entry in the full file, 1 shown below (newest last)"},
      {2, "Log           : 2 entries in the full file, 2 shown below (newest last)"},
  };
  for (const auto& [n, line] : cases) {
    std::vector<std::string> entries;
    for (int i = 0; i < n; ++i) entries.push_back(entry(i));
    f.write_log(entries);
    EXPECT_EQ(f.log_line(), line);
    EXPECT_EQ(f.summary().find("NOT SHOWN"), std::string::npos);
  }
}

TEST(DiagSummary, the_recent_end_fits_the_budget_newest_last_with_a_notice_for_the_rest) {
  Fixture f;
  std::vector<std::string> entries;
  for (int i = 0; i < 200; ++i) entries.push_back(entry(i));
  f.write_log(entries);
  const std::string s = f.summary();
  EXPECT_LT(s.size(), summary_budget);
  // The entries are 60 bytes long, so another would still fit if much more than this margin were
  // left. The lower bound catches a selection that stops too early.
  EXPECT_GT(s.size(), summary_budget - 200);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(s, m, std::regex(R"(200 entries in the full file, (\d+) shown below)")));
  const int shown = std::stoi(m[1]);
  EXPECT_NE(s.find(fmt::format("\n*** {} OLDER ENTRIES NOT SHOWN — this is the recent end of the log. ***\n"
                               "Attach zidivar-diagnostic.log from ZidiVar's data folder for the whole history.\n",
                               200 - shown)),
            std::string::npos);
  EXPECT_TRUE(s.ends_with("\n" + entry(199) + "\n"));
  // Pins where the shown run begins. With 50 shown, entry 150 would be the oldest one present and
  // entry 149 must be absent.
  EXPECT_NE(s.find("\n" + entry(200 - shown) + "\n"), std::string::npos);
  EXPECT_EQ(s.find(entry(199 - shown)), std::string::npos);
}

// A report block of ten full lines: too big for the budget, yet every line passes.
std::string big_block(int n) {
  // Ten lines of 300 bytes and nine newlines make 3009 bytes. There is no empty line inside, so
  // the block counts as one entry.
  std::string block = entry(n, 300);
  for (int i = 0; i < 9; ++i) block += "\n" + std::string(300, 'y');
  return block;
}

TEST(DiagSummary, a_newest_entry_too_big_for_the_budget_stops_the_selection) {
  Fixture f;
  // Selection runs from the newest entry backwards and stops at the first that does not fit,
  // rather than skipping it. A block at the end therefore hides the two small entries before it as
  // well; a block in the middle leaves the newest shown and two hidden. The last case checks the
  // singular wording.
  f.write_log({entry(0), entry(1), big_block(2)});
  const std::string s = f.summary();
  EXPECT_NE(s.find("3 entries in the full file, 0 shown below"), std::string::npos);
  EXPECT_NE(s.find("*** 3 OLDER ENTRIES NOT SHOWN"), std::string::npos);
  f.write_log({entry(0), big_block(1), entry(2)});
  EXPECT_NE(f.summary().find("*** 2 OLDER ENTRIES NOT SHOWN"), std::string::npos);
  f.write_log({big_block(0), entry(1)});
  EXPECT_NE(f.summary().find("*** 1 OLDER ENTRY NOT SHOWN"), std::string::npos);
}

TEST(DiagSummary, entries_that_break_a_rule_show_only_as_withheld) {
  Fixture f;
  f.write_log({"[2024-06-01 09:00:00] INFO  zidivar_lib — title \"Shopping\""});
  const std::string s = f.summary();
  EXPECT_TRUE(s.ends_with("\n[an entry was withheld — it quoted a value]\n"));
  EXPECT_EQ(s.find("Shopping"), std::string::npos);
}

TEST(DiagSummary, a_log_from_a_testing_build_gets_the_testing_header) {
  Fixture f;
  // The file still starts with the release header, so the banner inside an entry is what changes
  // the title. The underline matches the title's 62 characters. Rewriting the log without the
  // banner brings the plain title back, so nothing carries over between summaries.
  f.write_log({entry(0), "[T] " + std::string(testing_banner) + " from here on."});
  EXPECT_TRUE(f.summary().starts_with("ZidiVar diagnostic summary (a TESTING build wrote to this log)\n" +
                                      std::string(62, '=') + "\n"));
  f.write_log({entry(0)});
  EXPECT_TRUE(f.summary().starts_with("ZidiVar diagnostic summary\n"));
}

TEST(DiagSummary, a_data_folder_that_will_not_resolve_reads_as_an_unreadable_log) {
  Fixture f;
  // A folder that cannot be found says nothing about whether a log exists, so the answer is "could
  // not be read" and not "no diagnostic log".
  const std::string s =
      get_diagnostic_summary(f.state, [] { return std::expected<fs::path, std::string>(std::unexpected("no home")); });
  EXPECT_NE(s.find("the diagnostic log could not be read"), std::string::npos);
}

// Gives the same prepared answer to each request and records what was asked. The answer has three
// forms: a path, an empty optional for a cancelled dialog, or an error.
class FakeSaveDialog : public platform::SaveDialog {
 public:
  explicit FakeSaveDialog(std::expected<std::optional<std::string>, std::string> answer) : answer_(std::move(answer)) {}
  std::expected<std::optional<std::string>, std::string> choose_save_path(const platform::SaveFileRequest& r) override {
    asked.push_back(r);
    return answer_;
  }
  std::vector<platform::SaveFileRequest> asked;

 private:
  std::expected<std::optional<std::string>, std::string> answer_;
};

TEST(DiagSave, copies_the_log_where_the_user_chose) {
  Fixture f;
  f.write_log({entry(0)});
  const fs::path chosen = f.dir.path() / "to send" / "report.log";
  fs::create_directories(chosen.parent_path());
  // A file already at the chosen path must be replaced in full, so its old text is put there
  // first.
  spit(chosen, "an older file of that name");
  FakeSaveDialog dialog(std::optional<std::string>(chosen.native()));
  const auto saved = save_diagnostic_file(dialog, [&] { return std::expected<fs::path, std::string>(f.dir.path()); });
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, chosen.native());
  EXPECT_EQ(slurp(chosen), slurp(f.file));
  ASSERT_EQ(dialog.asked.size(), 1u);
  EXPECT_EQ(dialog.asked[0].filter_name, "Log file");
  EXPECT_EQ(dialog.asked[0].extensions, std::vector<std::string>{"log"});
  EXPECT_EQ(dialog.asked[0].title, "Save the diagnostic log");
  EXPECT_EQ(dialog.asked[0].proposed_name, "zidivar-diagnostic.log");
}

TEST(DiagSave, every_other_outcome_is_null_or_a_sentence_for_the_user) {
  struct Case {
    const char* name;
    bool log_exists;
    std::expected<std::optional<std::string>, std::string> choice;
    std::expected<std::optional<std::string>, std::string> reply;
  };
  const std::string cannot = std::string(could_not_save_sentence);
  // Cancelling is a success without a path, so the user is told nothing. A missing log has its own
  // sentence, while a failed dialog, a relative path and a missing folder share one, and the
  // dialog's own error text is not passed on.
  const Case cases[] = {
      {"no log yet", false, std::optional<std::string>("/tmp/x.log"),
       std::unexpected(std::string(no_diagnostic_file_sentence))},
      {"cancelled", true, std::optional<std::string>(), std::optional<std::string>()},
      {"dialog failed", true, std::unexpected(std::string("no display")), std::unexpected(cannot)},
      {"not a path", true, std::optional<std::string>("report.log"), std::unexpected(cannot)},
      {"folder missing", true, std::optional<std::string>("/nonexistent-folder/x/report.log"),
       std::unexpected(cannot)},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so a log written for one case cannot exist in the "no log yet"
    // case.
    Fixture f;
    if (c.log_exists) f.write_log({entry(0)});
    FakeSaveDialog dialog(c.choice);
    const auto reply = save_diagnostic_file(dialog, [&] { return std::expected<fs::path, std::string>(f.dir.path()); });
    EXPECT_EQ(reply, c.reply) << c.name;
  }
}

}  // namespace
}  // namespace zidivar_lib::diag
