// Row names: one line, no invisible characters, at most 80 characters, and a
// cut that never splits what a reader sees as one character.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "history/names.h"
#include "lib/utf8.h"

namespace zidivar_lib::history {
namespace {

std::string times(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(RowNames, cleaning_table) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"  Morning notes \n", "Morning notes"},
      {"a\tb\nc", "a b c"},
      {" \u00AD\u200B\x01 ", std::nullopt},
      {"so\u00ADft\uFEFF", "soft"},
      {"a\u200Db", "a\u200Db"},
      {"line\u2028break", "line break"},
      {times("x", 80), times("x", 80)},
      {times("x", 81), times("x", 80)},
      // The 81st character is a combining accent: the letter it sits on goes too.
      {times("x", 80) + "\u0301", times("x", 79)},
      // A joiner as the 80th character: the emoji it joins goes with it.
      {times("x", 78) + "\U0001F468\u200D\U0001F469", times("x", 78)},
      // A virama as the 80th character: it and its consonant go.
      {times("x", 78) + "\u0915\u094D\u0937", times("x", 78)},
      {times("x", 79) + " y", times("x", 79)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_row_name(c.in), c.out) << c.in;
    if (c.out) EXPECT_EQ(clean_row_name(*c.out), c.out) << "cleaning twice changes nothing";
  }
}

TEST(RowNames, lengths_are_counted_in_characters) {
  const auto cleaned = clean_row_name(times("\u00E9", 100));
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(utf8::count_scalars(*cleaned), 80u);
}

// The History page cuts a name being typed with its own copy of the rule; the
// page's tests read the same cases, so both cut every name at one place.
TEST(RowNames, cuts_where_the_page_cuts) {
  std::ifstream in(std::filesystem::path(ZIDIVAR_TEST_SOURCE_DIR) / "history" / "fixtures" / "name_cuts.json");
  ASSERT_TRUE(in) << "the shared name-cut cases are missing";
  const auto cases = nlohmann::json::parse(in);
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    const auto in_name = c.at("in").get<std::string>();
    EXPECT_EQ(clean_row_name(in_name), c.at("cut").get<std::string>()) << c.at("why").get<std::string>();
  }
}

}  // namespace
}  // namespace zidivar_lib::history
