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

TEST(BoundedJson, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValueInSmallAndLargeObjects) {
  for (const std::size_t members : {std::size_t{2}, std::size_t{1000}}) {
    const auto parsed = parse_json_bounded(object_of(members, R"("k1":"again","tail":{"x":[1,2]})"));
    ASSERT_TRUE(parsed) << members;
    EXPECT_EQ(parsed->size(), members + 1) << members;
    EXPECT_EQ(parsed->begin().key(), "k0");
    EXPECT_EQ(std::next(parsed->begin()).key(), "k1");
    EXPECT_EQ((*parsed)["k1"], "again");
    EXPECT_EQ((*parsed)["tail"]["x"][1], 2);
    // The same as the library's own reader would make of it.
    EXPECT_EQ(*parsed, nlohmann::ordered_json::parse(object_of(members, R"("k1":"again","tail":{"x":[1,2]})")));
  }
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
