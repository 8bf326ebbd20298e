/*
 * Checks the replacement of spoken triggers by their snippet texts, and the bookkeeping that comes
 * with it. One call takes the text, the snippets and the correction marks, and returns the new
 * text, the triggers fired, the spans the expansions fill and the marks moved to match. Spans and
 * outgoing marks are positions in the output, incoming marks are positions in the input.
 */
#include "transforms/snippets.h"

#include <gtest/gtest.h>

#include "case_names.h"

namespace zidivar_lib::transforms {
namespace {

constexpr std::string_view signature = "Best,\nAna";

// Holds one phrase and one single word, as the two follow different rules for capitals.
// SnippetCase copies this list by default, so it has to be declared above it.
const std::vector<Snippet> standard = {{"insert signature", std::string(signature)}, {"sig", "SIGNATURE"}};

struct SnippetCase {
  std::string_view text;
  std::string_view expected;
  // Names the trigger as the snippet list has it, so "sig!" is reported with its mark though "sig"
  // was said.
  std::vector<SnippetFired> fired;
  std::vector<SnippetSpan> spans;
  std::vector<Snippet> snippets = standard;
  std::vector<CorrectionMark> marks_in = {};
  std::vector<CorrectionMark> marks_out = {};
};

void PrintTo(const SnippetCase& c, std::ostream* os) { *os << zidivar_test::quoted(c.text); }

class Snippets : public testing::TestWithParam<SnippetCase> {};

TEST_P(Snippets, ExpandTriggersAndReportWhere) {
  const auto& c = GetParam();
  const auto result = apply_snippets(c.text, c.snippets, c.marks_in);
  EXPECT_EQ(result.text, c.expected);
  EXPECT_EQ(result.fired, c.fired);
  EXPECT_EQ(result.spans, c.spans);
  EXPECT_EQ(result.marks, c.marks_out);
}

// The end is exclusive and counted in bytes: span(8, signature) covers 8 to 17, as the text has 9.
// The pair is 0 in these rows even for "sig", second in the standard list, so it is not the
// snippet's index there.
SnippetSpan span(std::uint64_t start, std::string_view text, std::uint64_t pair = 0) {
  return {start, start + text.size(), pair, std::string(text)};
}

// Where one trigger begins another the longer one wins, even when listed second, as "hello world"
// is. "SIGNATURE" is 6 longer than "sig", so a mark at 4 to 14 moves to 10 to 20. A single closing
// stop goes with a trigger said as its own sentence, but two dots both stay. An empty expansion
// still counts as fired yet gives no span, and the spaces on both sides remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, Snippets,
    testing::Values(
        // A dictation that is only a trigger becomes exactly the expansion.
        SnippetCase{"Insert signature.", signature, {{"insert signature"}}, {span(0, signature)}},
        SnippetCase{"insert signature", signature, {{"insert signature"}}, {span(0, signature)}},
        SnippetCase{"  SIG!  ", "SIGNATURE", {{"sig"}}, {span(0, "SIGNATURE")}},
        SnippetCase{"Sig", "SIGNATURE", {{"sig"}}, {span(0, "SIGNATURE")}},
        SnippetCase{"sig.", "SIGNATURE", {{"sig"}}, {span(0, "SIGNATURE")}, standard, {{0, 3, 0}}, {}},
        // Inside a sentence a one-word trigger keeps its capitals.
        SnippetCase{"Please add sig here", "Please add SIGNATURE here", {{"sig"}}, {span(11, "SIGNATURE")}},
        SnippetCase{"Please add Sig here", "Please add Sig here", {}, {}},
        // A phrase trigger in other capitals counts where it is its own clause.
        SnippetCase{
            "Thanks. Insert Signature. Bye", "Thanks. Best,\nAna. Bye", {{"insert signature"}}, {span(8, signature)}},
        SnippetCase{"Thanks Insert Signature bye", "Thanks Insert Signature bye", {}, {}},
        SnippetCase{"Then, Make Coffee now", "Then, Make Coffee now", {}, {}, {{"make coffee", "☕"}}},
        // The closing full stop goes with a trigger said as its own sentence.
        SnippetCase{"Thanks. Insert signature.", "Thanks. Best,\nAna", {{"insert signature"}}, {span(8, signature)}},
        SnippetCase{"Thanks insert signature.", "Thanks Best,\nAna.", {{"insert signature"}}, {span(7, signature)}},
        SnippetCase{"Thanks. Insert signature..", "Thanks. Best,\nAna..", {{"insert signature"}}, {span(8, signature)}},
        SnippetCase{"sigs and sig", "sigs and SIGNATURE", {{"sig"}}, {span(9, "SIGNATURE")}},
        SnippetCase{"sig-sig and sigsig", "sig-sig and sigsig", {}, {}},
        SnippetCase{"Please hello world now",
                    "Please HW now",
                    {{"hello world"}},
                    {span(7, "HW")},
                    {{"hello", "HELLO"}, {"hello world", "HW"}}},
        SnippetCase{"sig", "SIGNATURE", {{"sig!"}}, {span(0, "SIGNATURE")}, {{"sig!", "SIGNATURE"}}},
        SnippetCase{
            "sig and sig", "SIGNATURE and SIGNATURE", {{"sig", 2}}, {span(0, "SIGNATURE"), span(14, "SIGNATURE")}},
        // A mark on a trigger goes; one after an expansion moves with it.
        SnippetCase{"sig Kubernetes",
                    "SIGNATURE Kubernetes",
                    {{"sig"}},
                    {span(0, "SIGNATURE")},
                    standard,
                    {{0, 3, 0}, {4, 14, 1}},
                    {{10, 20, 1}}},
        SnippetCase{
            "sig(c) here", "SIGNATURE(c) here", {{"sig"}}, {span(0, "SIGNATURE")}, standard, {{3, 6, 0}}, {{9, 12, 0}}},
        SnippetCase{"Kubernetes then sig",
                    "Kubernetes then SIGNATURE",
                    {{"sig"}},
                    {span(16, "SIGNATURE")},
                    standard,
                    {{0, 10, 0}},
                    {{0, 10, 0}}},
        SnippetCase{"keep delete me here", "keep  here", {{"delete me"}}, {}, {{"delete me", ""}}}),
    zidivar_test::case_name<SnippetCase>);

}  // namespace
}  // namespace zidivar_lib::transforms
