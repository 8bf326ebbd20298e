/*
 * Decides whether a diagnostic message may be written as it is, and formats the line that goes
 * into the log. redact_diag_line returns the reason for withholding a message, or nothing if it
 * may stand; check_diag_block applies the judgement to each line of a block, and diag_line puts
 * the reason in place of a message that fails.
 */
#include "diag/line.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace zidivar_lib::diag {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(DiagLine, messages_are_withheld_by_the_first_rule_they_break) {
  struct Case {
    std::string message;
    std::optional<std::string_view> reason;
  };
  // The rules have an order: a message with both a quote mark and a line break is reported as
  // multi-line. Length is counted in characters, so 400 times "é" passes at 800 bytes. A dashed
  // UUID is an identifier, but the same digits without dashes count as a key. A path passes once
  // its folders are cut to "…".
  const Case cases[] = {
      {"", std::nullopt},
      {"settings: saved in 12 ms", std::nullopt},
      {"one\ntwo", reason::multi_line},
      {"carriage\rreturn", reason::multi_line},
      {"both \" and \n", reason::multi_line},
      {repeat("é", 400), std::nullopt},
      {repeat("é", 401), reason::too_long},
      {repeat("a", 400), std::nullopt},
      {"title \"Shopping\"", reason::quote},
      {"it's ‘fine’ and “fine”", std::nullopt},
      {"session 123e4567-e89b-12d3-a456-426614174000 ended", reason::identifier},
      {"id 123E4567-E89B-12D3-A456-426614174000", reason::identifier},
      {"id 123e4567e89b12d3a456426614174000", reason::key},
      {"digits 1234567890123456 only", std::nullopt},
      {"run abcdefghijklmno1234 here", reason::key},
      {"short abcdefghijk123 run", std::nullopt},
      {"token sk_live_ab12cd34", reason::key},
      {"model ggml-small.en-q5_1.bin loaded", std::nullopt},
      {"tag #1a2b3c4d matched", std::nullopt},
      {"wrote …/history.json", std::nullopt},
      {"wrote /home/ana/.local/share/history.json", reason::path},
      {"wrote notes/today.md", reason::path},
      {"wrote C:\\Users\\ana", reason::path},
      {"fetched https://example.com/…/latest.json", std::nullopt},
      {"fetched https://example.com/releases/latest.json", reason::path},
      {"at 12:30:05, 3 of 4 done (75%)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_diag_line(c.message), c.reason) << c.message;
}

// "\r\n" counts as one line end, while a lone "\r" inside a line makes it multi-line. A last line
// without a break is judged too, so a path there cannot slip through.
TEST(DiagLine, a_block_is_judged_line_by_line_whatever_its_line_ends) {
  EXPECT_EQ(check_diag_block("App version   : 1.0\nTitle         : \"x\"\n"), reason::quote);
  EXPECT_EQ(check_diag_block("one\r\ntwo\r\n"), std::nullopt);
  EXPECT_EQ(check_diag_block("one\r\nsk_live_abcdefgh1234\r\n"), reason::key);
  EXPECT_EQ(check_diag_block("one\rtwo\n"), reason::multi_line);
  EXPECT_EQ(check_diag_block("last line without end: /etc"), reason::path);
  EXPECT_EQ(check_diag_block(""), std::nullopt);
}

// Levels are padded to five columns so that the module names line up. A withheld message loses
// only its own text; time, level and module remain, which still shows where it came from.
TEST(DiagLine, a_line_carries_time_level_module_and_the_message_or_its_reason) {
  const std::string stamp = "2024-06-01 09:05:03";
  EXPECT_EQ(diag_line(stamp, log::Level::warn, "zidivar_lib::settings", "saved"),
            "[2024-06-01 09:05:03] WARN  zidivar_lib::settings — saved\n");
  EXPECT_EQ(diag_line(stamp, log::Level::error, "(unknown)", "title \"x\""),
            "[2024-06-01 09:05:03] ERROR (unknown) — LINE WITHHELD, it quoted a value\n");
  EXPECT_EQ(diag_line(stamp, log::Level::info, "zidivar_lib", ""), "[2024-06-01 09:05:03] INFO  zidivar_lib — \n");
}

TEST(DiagLine, the_timestamp_is_local_time_to_the_second) {
  const std::string stamp = diag_timestamp();
  // The clock cannot be predicted, so only the shape is checked, and regex_match requires the
  // whole stamp to fit it.
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << stamp;
}

}  // namespace
}  // namespace zidivar_lib::diag
