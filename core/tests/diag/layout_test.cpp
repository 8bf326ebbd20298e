/*
 * Splits the text of a diagnostic log into its entries and checks the fixed pieces written around
 * them: the two headers, the old trailer and the notices. diag_header recognises a header only
 * when it is intact and cuts what follows at blank lines. removal_notice and removal_notice_count
 * form a pair, as the count written by the first must be readable by the second.
 */
#include "diag/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/utf8.h"

namespace zidivar_lib::diag {
namespace {

// Each turn removes one line together with its break, so the text must end with a line break. A
// blank line comes back as an empty string and is counted.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies the views into strings, so that the results can be compared with owned text.
std::vector<std::string> entries_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view e : diag_header(text)) out.emplace_back(e);
  return out;
}

TEST(DiagLayout, the_headers_and_the_legacy_trailer_keep_their_fixed_shape) {
  const std::vector<std::string> release = lines_of(release_header);
  ASSERT_EQ(release.size(), 30u);
  EXPECT_EQ(release[0], "ZidiVar — diagnostic log");
  // The rule is as long as the title in characters, not bytes: 24 here, although the dash takes
  // three bytes. The testing title is 15 characters longer, hence 39 below.
  EXPECT_EQ(release[1], std::string(24, '='));
  EXPECT_TRUE(release_header.ends_with("\n\n"));
  for (const std::string& line : release) EXPECT_LE(utf8::count_scalars(line), 81u) << line;

  const std::vector<std::string> testing = lines_of(testing_header);
  EXPECT_EQ(testing[0], "ZidiVar — diagnostic log, TESTING BUILD");
  EXPECT_EQ(testing[1], std::string(39, '='));
  EXPECT_TRUE(testing_header.ends_with("Nothing here is sent anywhere. Delete the file whenever you like.\n\n"));
  EXPECT_TRUE(written_by_testing_build(testing_header));
  EXPECT_FALSE(written_by_testing_build(release_header));

  EXPECT_EQ(legacy_trailer.size(), 410u);
  EXPECT_EQ(std::ranges::count(legacy_trailer, '\n'), 7);
}

TEST(DiagLayout, a_log_text_splits_into_its_entries) {
  struct Case {
    std::string text;
    std::vector<std::string> entries;
  };
  std::string damaged(release_header);
  damaged[3] = 'X';
  // Two line breaks end an entry, and single ones stay inside it. With three, the last belongs to
  // the next entry, giving "\nb"; with four, the empty entry in between is dropped. Blanks are
  // trimmed at the end of an entry, including those outside ASCII, but kept at its start.
  const Case cases[] = {
      {"", {}},
      {std::string(release_header), {}},
      {std::string(testing_header) + "a\n", {"a"}},
      {std::string(release_header) + "r1\nr2\nr3\n\n[l1]\n\n[l2]\n", {"r1\nr2\nr3", "[l1]", "[l2]"}},
      {"a\n\n\nb  \n", {"a", "\nb"}},
      {"a\n\n\n\nb\n", {"a", "b"}},
      {"a \xC2\xA0\xE3\x80\x80\n\n\n", {"a"}},
      {"  lead\n", {"  lead"}},
  };
  for (const Case& c : cases) EXPECT_EQ(entries_of(c.text), c.entries) << c.text;
  // A damaged header is no header: its paragraphs come back as entries.
  EXPECT_EQ(entries_of(damaged).front(), "ZidXVar — diagnostic log\n========================\n"
                                         "This is the only diagnostic file ZidiVar keeps. If you are reporting a "
                                         "problem,\nthis is the file to send.");
}

TEST(DiagLayout, only_a_well_formed_removal_notice_gives_its_count) {
  // The notice must stand at the very start of the entry and its number must fit 64 bits:
  // 18446744073709551615 is the largest that does, and one more gives no count instead of wrapping
  // to 0.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {removal_notice(7, 4 * 1024 * 1024, "2024-06-01 09:00:00"), 7},
      {"*** 18446744073709551615 EARLIER ENTRIES", 18446744073709551615ull},
      {"*** 18446744073709551616 EARLIER ENTRIES", std::nullopt},
      {"***  EARLIER ENTRIES", std::nullopt},
      {"*** 7 OLDER ENTRIES", std::nullopt},
      {"[time] *** 7 EARLIER ENTRIES", std::nullopt},
  };
  for (const auto& [entry, count] : cases) EXPECT_EQ(removal_notice_count(entry), count) << entry;
}

TEST(DiagLayout, notices_read_as_specified) {
  EXPECT_EQ(removal_notice(1, 4 * 1024 * 1024, "T"),
            "*** 1 EARLIER ENTRY REMOVED to keep this file under 4 MB — the oldest go first and the newest are kept. "
            "Most recent removal: T. ***\n");
  // Megabytes are used only when the size divides evenly; 1536 KB would be 1.5 MB, so it stays in
  // kilobytes.
  EXPECT_EQ(size_cap_text(3 * 1024 * 1024), "3 MB");
  EXPECT_EQ(size_cap_text(64 * 1024), "64 KB");
  EXPECT_EQ(size_cap_text(1536 * 1024), "1536 KB");
  EXPECT_EQ(dropped_lines_notice(3, "T"),
            "[T] 3 diagnostic line(s) were dropped — the writer could not record them at the time\n");
  EXPECT_TRUE(testing_banner_line("T").starts_with("[T] *** Written by a TESTING build of ZidiVar from here on."));
}

}  // namespace
}  // namespace zidivar_lib::diag
