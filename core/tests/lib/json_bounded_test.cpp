#include "lib/json_bounded.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/json_limits.h"

namespace zidivar_lib {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string object_of(std::size_t members, const std::string& last = "") {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += last.empty() ? "\"end\":0}" : last + "}";
  return text;
}

TEST(BoundedJson, ParsesWhatThePagesSendAndRefusesWhatNoPageNeeds) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {"a call", R"({"cmd":"set_silence_ms","args":{"ms":300}})", true},
      {"nesting at the limit", nested(json_max_depth), true},
      {"one level deeper", nested(json_max_depth + 1), false},
      {"deep nesting and one more member", "{\"a\":" + nested(100000) + ",\"b\":1}", false},
      {"an unclosed document", "{\"cmd\":", false},
      {"text after the value", "{} {}", false},
      {"not JSON", "cmd=x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_json_bounded(c.text).has_value(), c.parses) << c.name;
}

// A page that names "cmd" twice must not run the second command behind a
// first that a check looked at; below and above the indexed size alike.
TEST(BoundedJson, ARepeatedKeyIsRefusedInSmallAndLargeObjects) {
  for (const std::size_t members : {std::size_t{2}, std::size_t{1000}}) {
    const auto distinct = parse_json_bounded(object_of(members, R"("again":"x","tail":{"x":[1,2]})"));
    ASSERT_TRUE(distinct) << members;
    EXPECT_EQ(distinct->size(), members + 2) << members;
    EXPECT_EQ((*distinct)["tail"]["x"][1], 2);
    EXPECT_EQ(*distinct, nlohmann::ordered_json::parse(object_of(members, R"("again":"x","tail":{"x":[1,2]})")));
    EXPECT_FALSE(parse_json_bounded(object_of(members, R"("k1":"again")"))) << members;
    EXPECT_FALSE(parse_json_bounded(object_of(members, R"("tail":{"x":1,"x":2})"))) << members;
  }
  EXPECT_FALSE(parse_json_bounded(R"({"cmd":"get_app_version","cmd":"clear_history"})"));
  // The same key in two objects is no repeat.
  EXPECT_TRUE(parse_json_bounded(R"({"a":{"k":1},"b":{"k":2}})"));
}

TEST(BoundedJson, AQuotedValueIsCutOnACharacterBoundary) {
  EXPECT_EQ(at_most("short"), "short");
  EXPECT_EQ(at_most(std::string(1 << 20, 'x')), std::string(200, 'x') + "\u2026");
  // "é" is two bytes: a cut inside it backs off to the character before.
  const std::string accents = std::string(199, 'a') + "\u00e9\u00e9";
  EXPECT_EQ(at_most(accents), std::string(199, 'a') + "\u2026");
}

}  // namespace
}  // namespace zidivar_lib
