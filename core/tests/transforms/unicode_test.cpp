/*
 * Runs the UTF-8 decoder, the character classes and the case mapping against fixed inputs. The
 * decode cases set the rule the walking test leans on: ill-formed input comes back as ill_formed
 * with a size of one byte, so a walk still advances over broken text.
 */
#include "transforms/unicode.h"

#include <gtest/gtest.h>

namespace zidivar_lib::transforms::unicode {
namespace {

struct DecodeCase {
  std::string_view bytes;
  char32_t cp;
  std::size_t size;
};

TEST(Decode, ReadsWellFormedUtf8AndTakesAStrayByteAsOneCharacter) {
  // Ill-formed rows have size 1 even when more bytes follow: for ED A0 80 only the first byte is
  // taken, and the other two are left for later calls.
  const DecodeCase cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xFF", ill_formed, 1},
      {"\xC3", ill_formed, 1},              // cut short at the end
      {"\xC3 ", ill_formed, 1},             // lead without its continuation
      {"\xC0\xAF", ill_formed, 1},          // overlong
      {"\xED\xA0\x80", ill_formed, 1},      // a surrogate
      {"\xF4\x90\x80\x80", ill_formed, 1},  // beyond U+10FFFF
      {"\x80", ill_formed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const auto got = decode(c.bytes, 0);
    EXPECT_EQ(got.cp, c.cp);
    EXPECT_EQ(got.size, c.size);
  }
}

TEST(Decode, WalkingBackFindsTheSameCharactersAsWalkingForward) {
  // Characters of one to four bytes, a stray continuation byte and a lead cut off by the end. The
  // 13 bytes give the starts 0, 1, 4, 5, 7, 11 and 12.
  const std::string text = "a\xE2\x82\xAC\x80\xC3\xA9\xF0\x9F\x98\x80z\xC3";
  std::vector<std::size_t> forward;
  for (std::size_t pos = 0; pos < text.size(); pos += decode(text, pos).size) forward.push_back(pos);
  std::vector<std::size_t> backward;
  for (std::size_t pos = text.size(); pos > 0;) {
    // Has to return less than pos, or the loop would not end: 13 gives 12, then 11, then 7.
    pos = previous_start(text, pos);
    backward.insert(backward.begin(), pos);
  }
  EXPECT_EQ(backward, forward);
}

TEST(CharacterClasses, FollowTheUnicodeProperties) {
  EXPECT_TRUE(is_white_space(0x00A0));
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_TRUE(is_white_space(0x2028));
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not White_Space
  EXPECT_TRUE(is_alphanumeric(0x00B2));  // superscript two, No
  EXPECT_TRUE(is_alphanumeric(0x216B));  // roman numeral twelve, Nl
  EXPECT_TRUE(is_alphanumeric(0x0663));  // Arabic-Indic three, Nd
  EXPECT_TRUE(is_alphanumeric(0x4E2D));
  EXPECT_FALSE(is_alphanumeric('_'));
  EXPECT_FALSE(is_alphanumeric(ill_formed));
  EXPECT_TRUE(is_ascii_punctuation('~'));
  EXPECT_FALSE(is_ascii_punctuation(' '));
  EXPECT_FALSE(is_ascii_punctuation(0x2026));
}

TEST(CaseMapping, IsTheFullMappingOfTheWholeString) {
  EXPECT_EQ(to_lower("ΟΔΟΣ ΣΟΦΟΣ"), "οδος σοφος");  // final sigma at each word's end
  EXPECT_EQ(to_lower("ÉCOLE"), "école");
  EXPECT_EQ(to_upper("ß"), "SS");
  EXPECT_EQ(to_upper("ﬁ"), "FI");
  EXPECT_EQ(to_upper("i"), "I");  // language-neutral: no dotted capital I
  // The literals are split because a hex escape takes every hex digit after it, so B would
  // otherwise become part of the escape.
  EXPECT_EQ(to_lower("A\xFF"
                     "B"),
            "a\xFF"
            "b");
  EXPECT_EQ(to_lower(""), "");
}

}  // namespace
}  // namespace zidivar_lib::transforms::unicode
