#include "models/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace zidivar_lib::models::json_reader {
namespace {

// An object of `members` distinct keys with `extra` appended before the close.
std::string object_of(std::size_t members, const std::string& extra) {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + extra + "}";
}

TEST(JsonReader, ARepeatedMemberIsRefusedWhereverItIsAndHoweverLargeTheObject) {
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {"small, distinct", object_of(3, R"("z":1)"), false},
      {"small, repeated", object_of(3, R"("k1":1)"), true},
      {"large, distinct", object_of(5000, R"("z":1)"), false},
      {"large, repeated early key", object_of(5000, R"("k0":1)"), true},
      {"large, repeated late key", object_of(5000, R"("k4999":1)"), true},
      {"the same key in two objects", R"({"a":{"k":1},"b":{"k":2}})", false},
      {"repeated inside a nested object", R"({"a":{"k":1,"k":2}})", true},
      {"a key only its nested object has", R"({"a":{"k":1},"k":2})", false},
  };
  for (const Case& c : cases) {
    const auto node = read_detailed(c.text);
    EXPECT_EQ(!node && node.error().message.starts_with("duplicate member"), c.refused) << c.name;
    // Tolerant readers get every member back and judge them themselves.
    const auto kept = read_detailed(c.text, {.refuse_duplicates = false});
    ASSERT_TRUE(kept) << c.name;
    const auto repeated = first_repeated_member(*kept);
    if (kept->members.size() > 2) EXPECT_EQ(repeated.has_value(), c.refused) << c.name;
  }
}

TEST(JsonReader, NestingPastTheLimitIsRefused) {
  EXPECT_TRUE(read(std::string(128, '[') + std::string(128, ']')));
  const auto deep = read(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().starts_with("nesting too deep")) << deep.error();
}

}  // namespace
}  // namespace zidivar_lib::models::json_reader
