/*
 * Checks the JSON reader's refusals and its streamed form with generated and literal texts,
 * without fixtures or files. One test reads its texts twice, first with repeated members refused
 * and then with them kept, so that the second result can be searched for the repeat. Another
 * brackets the nesting limit. The last takes a read of the complete text as the reference and
 * replays that text through a fill callback at three chunk sizes, comparing items, outcome and
 * error position.
 */
#include "models/json_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zidivar_lib::models::json_reader {
namespace {

// An object of `members` distinct keys with `extra` appended before the close.
std::string object_of(std::size_t members, const std::string& extra) {
  // The loop leaves a comma after each member, so `extra` must be a member itself: object_of(3,
  // "\"z\":1") gives {"k0":0,"k1":1,"k2":2,"z":1}, while an empty `extra` would leave a dangling
  // comma.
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
    // The size test skips the three nested cases, whose outer objects hold at most two members.
    // There `refused` speaks of the whole text, while this search is given just the outer node.
    if (kept->members.size() > 2) EXPECT_EQ(repeated.has_value(), c.refused) << c.name;
  }
}

TEST(JsonReader, NestingPastTheLimitIsRefused) {
  // 128 levels must still be accepted; the other text goes far past that.
  EXPECT_TRUE(read(std::string(128, '[') + std::string(128, ']')));
  const auto deep = read(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().starts_with("nesting too deep")) << deep.error();
}

// A streamed read must see what a read of the whole text sees, wherever the
// chunks happen to break: the same items, and a failure of the same kind at
// the same byte.
TEST(JsonReader, AStreamedReadAgreesWithAWholeReadAtEveryChunkSize) {
  const std::string texts[] = {
      R"([{"a":1,"t":"x\u00e9y"},{"b":[1,2,{"c":null}]},"\ud83d\ude00",-0.5e3])",
      "[]",
      R"([{"a":1},{"a":)",       // cut short
      R"([{"a":1}, {"a" 2}])",   // malformed
      "[\"\xff\"]",              // not UTF-8
      R"({"not":"an array"})",
      std::string(300, '[') + std::string(300, ']'),
  };
  for (const std::string& text : texts) {
    std::vector<std::string> whole_items;
    const auto whole = read_items(text, [&](Node& item) {
      // Items are compared by count, order and `end`, not by content.
      whole_items.push_back(std::to_string(item.end));
      return true;
    });
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64 * 1024}}) {
      std::size_t at = 0;
      const ChunkFill fill = [&](char* into, std::size_t room) {
        const std::size_t n = std::min({room, chunk, text.size() - at});
        std::memcpy(into, text.data() + at, n);
        at += n;
        return n;
      };
      std::vector<std::string> streamed_items;
      const auto streamed = read_items_streamed(fill, text.size(), [&](Node& item) {
        streamed_items.push_back(std::to_string(item.end));
        return true;
      });
      const std::string where = text.substr(0, 40) + " in chunks of " + std::to_string(chunk);
      // Compared before the outcome, so items delivered ahead of a failure must match too.
      EXPECT_EQ(streamed_items, whole_items) << where;
      ASSERT_EQ(streamed.has_value(), whole.has_value()) << where;
      if (whole) {
        EXPECT_EQ(streamed->kind, whole->kind) << where;
        EXPECT_EQ(streamed->end, whole->end) << where;
      } else {
        EXPECT_EQ(streamed.error().category, whole.error().category) << where;
        EXPECT_EQ(streamed.error().offset, whole.error().offset) << where;
      }
    }
  }
}

}  // namespace
}  // namespace zidivar_lib::models::json_reader
