/*
 * Tests how long silences in speech become blank lines, in two steps. find_pause_breaks matches
 * pauses to the token timeline and returns the byte of each sentence mark in the raw transcript
 * that a long pause follows. apply_pause_paragraphs then carries those bytes over to the
 * transformed text, replaces the white space after the mark with two line feeds and moves the
 * marks and snippet spans along. The breaks are offsets into the raw text, so both steps must be
 * given the same transcript.
 */
#include "transforms/pause_paragraphs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zidivar_lib::transforms {
namespace {

struct Spoken {
  std::string_view text;
  std::int64_t start_ms;
  std::int64_t end_ms;
};

// A raw transcript and its timeline, made from its tokens in order.
struct Decode {
  std::string raw;
  std::vector<TimedToken> tokens;
};

Decode decode_of(std::initializer_list<Spoken> spoken) {
  Decode out;
  for (const auto& s : spoken) {
    // The token must be added before its text: out.raw.size() is then still its start. "We" gets
    // bytes 0 to 2 and " are" gets 2 to 6, so the ranges join without gaps, each leading space
    // belonging to the word it opens.
    out.tokens.push_back({out.raw.size(), out.raw.size() + s.text.size(), s.start_ms, s.end_ms});
    out.raw += s.text;
  }
  return out;
}

// 'We are done. Next topic is budgets.' with a gap of 1700 ms after 'done.'.
Decode done_then_next(std::string_view mark = ".") {
  const std::string done = std::string(" done") + std::string(mark);
  // The views into done stay valid because decode_of copies the text into raw before this function
  // returns.
  return decode_of({{"We", 0, 200},
                    {" are", 200, 400},
                    {done, 400, 700},
                    {" Next", 2400, 2700},
                    {" topic", 2700, 3000},
                    {" is", 3000, 3100},
                    {" budgets.", 3100, 3600}});
}

struct BreakCase {
  std::string name;
  Decode decode;
  std::vector<SpeechPause> pauses;
  std::vector<std::size_t> breaks;
};

TEST(PauseBreaks, FallAtSentenceEndsFollowedByALongPause) {
  // A break is the byte of the mark itself, not the one after it: "We are done" has 11 bytes, so
  // the mark is at 11.
  const std::size_t full_stop = std::string_view("We are done").size();
  // The limit of 1500 ms is inclusive: 800 to 2300 breaks, 800 to 2200 does not. With two pauses
  // at one gap, 300 ms and 1550 ms, the longer alone is enough. Three dots give no break even with
  // a pause of 1600 ms.
  const std::vector<BreakCase> cases = {
      {"a pause of 1600 ms at the gap", done_then_next(), {{750, 2350}}, {full_stop}},
      {"a pause of 1400 ms", done_then_next(), {{800, 2200}}, {}},
      {"exactly 1500 ms", done_then_next(), {{800, 2300}}, {full_stop}},
      {"a question", done_then_next("?"), {{750, 2350}}, {full_stop}},
      {"an exclamation", done_then_next("!"), {{750, 2350}}, {full_stop}},
      {"an ellipsis ends no sentence", done_then_next("..."), {{750, 2350}}, {}},
      {"no pauses", done_then_next(), {}, {}},
      {"the longest of two pauses counts", done_then_next(), {{700, 1000}, {800, 2350}}, {full_stop}},
      // The pause lies nearer the boundary after 'are' than the one after 'done.'.
      {"a pause nearest a word boundary inside the sentence",
       decode_of({{"We", 0, 200}, {" are", 2000, 2200}, {" done.", 2200, 2500}, {" Next", 2600, 2900}}),
       {{250, 1950}},
       {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_pause_breaks(c.decode.raw, c.decode.tokens, c.pauses), c.breaks) << c.name;
}

TEST(PauseBreaks, APauseBeyondReachOfTheOnlyGapIsNotCounted) {
  // One boundary only: every pause within 300 ms of it counts, one beyond does not.
  const Decode d = decode_of({{"Done.", 0, 500}, {" Next", 4000, 4300}});
  const std::size_t mark = 4;
  // Both pauses last 1600 ms, so only their distance differs. The gap ends at 4000, where " Next"
  // starts: a pause from 4300 is 300 ms away and counts, one from 4301 is 301 ms away and does
  // not.
  EXPECT_EQ(find_pause_breaks(d.raw, d.tokens, std::vector<SpeechPause>{{4300, 5900}}),
            std::vector<std::size_t>{mark});
  EXPECT_EQ(find_pause_breaks(d.raw, d.tokens, std::vector<SpeechPause>{{4301, 5901}}), std::vector<std::size_t>{});
}

TEST(PauseBreaks, TokensThatContinueAWordOrAreNotTextMakeNoBoundary) {
  // ' Next' is cut into ' Ne' + 'xt': only the first piece opens a word.
  const Decode split = decode_of({{"Done.", 0, 500}, {" Ne", 2200, 2300}, {"xt", 2300, 2400}});
  EXPECT_EQ(find_pause_breaks(split.raw, split.tokens, std::vector<SpeechPause>{{550, 2150}}),
            std::vector<std::size_t>{4});
  // Ranges outside the text, empty, inside a character or only white space are skipped.
  Decode odd = decode_of({{"Done.", 0, 500}, {" \u00E9t\u00E9", 2200, 2300}, {"  ", 2300, 2400}});
  // "Done." fills bytes 0 to 4, the space is byte 5 and 'é' takes bytes 6 and 7, so 7 is its
  // second byte.
  odd.tokens.push_back({7, 9, 2400, 2500});    // starts inside 'é'
  odd.tokens.push_back({40, 50, 2500, 2600});  // beyond the text
  odd.tokens.push_back({3, 3, 2600, 2700});    // empty
  EXPECT_EQ(find_pause_breaks(odd.raw, odd.tokens, std::vector<SpeechPause>{{550, 2150}}),
            std::vector<std::size_t>{4});
}

}  // namespace
}  // namespace zidivar_lib::transforms

namespace zidivar_lib::transforms {
namespace {

// No bits set, so typed_delivery is off. An empty pair of braces would not do, because the default
// profile has that bit on.
constexpr TargetProfile pasted{0};

TransformOutput output_of(std::string text, std::vector<CorrectionMark> marks = {},
                          std::vector<SnippetSpan> spans = {}) {
  TransformOutput out;
  out.text = std::move(text);
  out.marks = std::move(marks);
  out.snippet_spans = std::move(spans);
  return out;
}

struct ParagraphCase {
  std::string name;
  std::string_view raw;
  std::size_t at;  // the break, a byte of the raw transcript
  std::string transformed;
  std::string expected;
};

// The break is a byte of raw, so it has to be found again in the transformed text, even where a
// word such as "Um" has gone. Where the mark is missing, a line feed already follows, nothing
// follows or the line is a list item, the text stays as it is. Byte 40 lies past the 12 bytes of
// its raw text and is ignored.
TEST(PauseParagraphs, TurnTheWhiteSpaceAfterAPausedSentenceIntoABlankLine) {
  const std::vector<ParagraphCase> cases = {
      {"the same text", "We are done. Next topic is budgets.", 11, "We are done. Next topic is budgets.",
       "We are done.\n\nNext topic is budgets."},
      {"a rewritten sentence around it", "We are done. Um next topic.", 11, "We are done. Next topic.",
       "We are done.\n\nNext topic."},
      {"the mark was removed", "We are done. Next topic.", 11, "We are done Next topic",
       "We are done Next topic"},
      {"a line feed follows already", "We are done. Next topic.", 11, "We are done.\nNext topic.",
       "We are done.\nNext topic."},
      {"the mark ends the text", "We are done.", 11, "We are done.", "We are done."},
      {"a bullet line", "bullet point eggs. Milk too.", 17, "- Eggs. Milk too.", "- Eggs. Milk too."},
      {"a numbered line", "number two eggs. Milk too.", 15, "2. Eggs. Milk too.", "2. Eggs. Milk too."},
      {"a break that is no character start", "We are done.", 40, "We are done. Yes", "We are done. Yes"},
  };
  for (const auto& c : cases) {
    const std::size_t at[] = {c.at};
    EXPECT_EQ(apply_pause_paragraphs(c.raw, output_of(c.transformed), at, true, pasted).text, c.expected) << c.name;
  }
}

// Each call takes away one condition and keeps the others: the format flag, then pasted delivery,
// since {} is the typed default, then the breaks themselves.
TEST(PauseParagraphs, OnlyPastedTextWithFormatAsISpeakGetsThem) {
  const std::string_view raw = "We are done. Next topic.";
  const std::size_t at[] = {11};
  EXPECT_EQ(apply_pause_paragraphs(raw, output_of(std::string(raw)), at, false, pasted).text, raw);
  EXPECT_EQ(apply_pause_paragraphs(raw, output_of(std::string(raw)), at, true, {}).text, raw);
  EXPECT_EQ(apply_pause_paragraphs(raw, output_of(std::string(raw)), {}, true, pasted).text, raw);
}

TEST(PauseParagraphs, SpansMoveWithTheBreakAndASpanOverTheSpaceBlocksIt) {
  const std::string_view raw = "Done.   Next, teh end.";
  // Byte 4 is the full stop of "Done.", and the three spaces after it are bytes 5 to 7.
  const std::size_t at[] = {4};
  // The run of three spaces becomes two line feeds: later spans move back by one.
  const auto placed = apply_pause_paragraphs(raw,
                                             output_of("Done.   Next, the end.", {{14, 17, 0}, {0, 4, 1}},
                                                       {{18, 21, 0, "end"}}),
                                             at, true, pasted);
  EXPECT_EQ(placed.text, "Done.\n\nNext, the end.");
  // The mark behind the break moves from 14 to 13, while the one that ends at byte 4 lies before
  // it and keeps its place. The marks need not be sorted, and they come back in the order given.
  EXPECT_EQ(placed.marks, (std::vector<CorrectionMark>{{13, 16, 0}, {0, 4, 1}}));
  // Must stop the test on failure, because the next lines index the first span.
  ASSERT_EQ(placed.snippet_spans.size(), 1u);
  EXPECT_EQ(placed.snippet_spans[0].start, 17u);
  EXPECT_EQ(placed.snippet_spans[0].end, 20u);

  // A replacement that covers the white space after the mark keeps it.
  const auto blocked = apply_pause_paragraphs(raw, output_of("Done.   Next, the end.", {{5, 12, 0}}), at, true, pasted);
  EXPECT_EQ(blocked.text, "Done.   Next, the end.");
  EXPECT_EQ(blocked.marks, (std::vector<CorrectionMark>{{5, 12, 0}}));
}

// Only "Done. " is common to both texts, and the 1200 letters after it all differ. The mark at
// byte 4 is present in both, yet no break is placed once the alignment is given up.
TEST(PauseParagraphs, TextsTooFarApartToAlignAreLeftAsTheyAre) {
  const std::string raw = "Done. " + std::string(1200, 'a');
  const std::string transformed = "Done. " + std::string(1200, 'b');
  const std::size_t at[] = {4};
  EXPECT_EQ(apply_pause_paragraphs(raw, output_of(transformed), at, true, pasted).text, transformed);
}

}  // namespace
}  // namespace zidivar_lib::transforms
