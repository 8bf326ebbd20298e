// The whole path of a log line on the program's own diagnostic log: the
// logger hands it over, the writer thread writes it, the drain waits for it.
// Run in a child process, since the program's log starts once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <regex>

#include "diag/diag.h"
#include "diag/layout.h"
#include "lib/log.h"
#include "lib/logger.h"
#include "support/death_style.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib::diag {
namespace {

TEST(DiagProcessLogDeathTest, logged_lines_reach_the_file_screened_and_the_drain_waits_for_them) {
  zidivar_test::ForkedDeathTests forked;  // the child must see this very folder
  zidivar_test::TempDir dir;
  EXPECT_EXIT(
      {
        ::setenv("ZIDIVAR_LOG", "debug", 1);
        logging::init_logging(diag::log_intake());
        log::info("zidivar_lib::settings", "settings: saved in {} ms", 3);
        start_diagnostic_log(dir.path());
        log::warn("zidivar_lib::notes", "notes: could not open \"{}\"", "Diary");
        log::debug("zidivar_lib::notes", "notes: debug lines stay on the console");
        log::error("zidivar_lib::notes", "notes: could not save {}", "/home/ana/notes/Diary.md");
        write_diag_report("App version   : 1.0.3\nBuild         : sha 4334bcc tree clean\n");
        std::exit(drain_diagnostic_log() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");

  const std::string text = zidivar_test::slurp(dir.path() / "zidivar-diagnostic.log");
  std::vector<std::string> entries;
  for (std::string_view e : diag_header(text)) {
    entries.push_back(std::regex_replace(std::string(e), std::regex(R"(^\[[^\]]{19}\])"), "[T]"));
  }
  ASSERT_TRUE(text.starts_with(release_header));
  const std::vector<std::string> expected = {
      "[T] INFO  zidivar_lib::settings — settings: saved in 3 ms",
      "[T] WARN  zidivar_lib::notes — LINE WITHHELD, it quoted a value",
      "[T] ERROR zidivar_lib::notes — LINE WITHHELD, it named a location on disk",
      "App version   : 1.0.3\nBuild         : sha 4334bcc tree clean",
  };
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace zidivar_lib::diag
