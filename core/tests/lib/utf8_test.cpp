/*
 * Tests validation, lossy repair, trimming and counting on raw UTF-8 bytes. Inputs are written as
 * byte escapes so that ill-formed text can be given exactly.
 */
#include "lib/utf8.h"

#include <gtest/gtest.h>

namespace zidivar_lib::utf8 {
namespace {

constexpr std::string_view fffd = "\xEF\xBF\xBD";

TEST(Utf8, ill_formed_sequences_are_refused_and_replaced_by_their_longest_invalid_parts) {
  struct Case {
    std::string_view bytes;
    bool is_valid;
    std::string lossy;
  };
  // A cut-off but possible start, F0 9F 98, becomes one mark. ED can't be followed by A0, nor F4
  // by 90, so there no longer start exists and each byte gets its own mark: three and four.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + std::string(fffd) + "b"},
      {"\xC0\xAF", false, std::string(fffd) + std::string(fffd)},                 // overlong "/"
      {"\xED\xA0\x80", false, std::string(fffd) + std::string(fffd) + std::string(fffd)},  // a surrogate
      {"\xF0\x9F\x98", false, std::string(fffd)},                                  // cut short: one mark
      {"\xF0\x9F\x98z", false, std::string(fffd) + "z"},
      {"\xF4\x90\x80\x80", false, std::string(fffd) + std::string(fffd) + std::string(fffd) + std::string(fffd)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid(c.bytes), c.is_valid) << c.bytes;
    EXPECT_EQ(lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Utf8, white_space_is_trimmed_by_its_unicode_meaning) {
  EXPECT_EQ(trim_end_white_space("entry \t\r\n\xC2\xA0\xE2\x80\xAF\xE3\x80\x80"), "entry");
  EXPECT_EQ(trim_end_white_space("  lead"), "  lead");
  EXPECT_EQ(trim_white_space("\xC2\x85 mid dle \xE2\x80\xA8"), "mid dle");
  // Its first two bytes, E2 80, also begin the line separator trimmed above, so trimming has to
  // compare whole characters.
  EXPECT_EQ(trim_white_space("\xE2\x80\xA6"), "\xE2\x80\xA6");  // an ellipsis is no space
  // Ten bytes, of lengths 1, 2, 3 and 4, make four scalars.
  EXPECT_EQ(count_scalars("a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"), 4u);
}

}  // namespace
}  // namespace zidivar_lib::utf8
