/*
 * Checks how a logging spec becomes a filter and how the logger applies it. The first half feeds
 * spec strings to the parser and looks at the resulting decisions, warnings, highest limit and
 * color style. The second half builds a logger from a parsed spec and sends it records, then
 * compares its two outputs: console text, captured in a temporary file, and the diagnostic copy,
 * collected in a global list through a callback. The fixture empties that list and opens a new
 * file before each test, so no lines carry over.
 */
#include "lib/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zidivar_lib::logging {
namespace {

using log::Level;
using testing::ElementsAre;

// One spec and one line to judge by it. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct FilterCase {
  const char* name;
  const char* spec;
  Level level;
  const char* target;
  bool shown;
};

class FilterGrammar : public testing::TestWithParam<FilterCase> {};

// Looks only at the filter, not the warnings, so a spec with a bad piece can still be checked for
// what its remaining pieces do.
TEST_P(FilterGrammar, DecidesWhichLinesAreShown) {
  const FilterCase& c = GetParam();
  const ParsedFilter parsed = parse_filter(c.spec);
  EXPECT_EQ(parsed.filter.enabled(c.level, c.target), c.shown) << "spec '" << c.spec << "'";
}

// Targets match as prefixes and the longest match decides. With
// "zidivar_lib=error,zidivar_lib::settings=info", an info line from zidivar_lib::settings matches
// both and is shown under the longer one, while the same level from zidivar_lib::history matches
// only the first and is hidden. A line that no directive matches is hidden, even an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterGrammar,
    testing::Values(
        FilterCase{"default_shows_info", "info", Level::info, "zidivar_lib::history", true},
        FilterCase{"default_hides_debug", "info", Level::debug, "zidivar_lib::history", false},
        FilterCase{"error_only_hides_warnings", "error", Level::warn, "zidivar_lib::settings", false},
        FilterCase{"named_debug_reaches_its_target", "warn,zidivar_lib::settings=debug", Level::debug,
                   "zidivar_lib::settings", true},
        FilterCase{"named_debug_leaves_others_at_warn", "warn,zidivar_lib::settings=debug", Level::info,
                   "zidivar_lib::history", false},
        FilterCase{"target_is_a_plain_prefix", "zidivar_lib::set=trace", Level::trace, "zidivar_lib::settings",
                   true},
        FilterCase{"target_alone_shows_every_level", "zidivar_lib::diag", Level::trace, "zidivar_lib::diag", true},
        FilterCase{"target_with_empty_level_shows_every_level", "zidivar_lib::diag=", Level::trace,
                   "zidivar_lib::diag", true},
        FilterCase{"level_equals_level_is_a_target", "info=debug", Level::debug, "info", true},
        FilterCase{"level_equals_level_does_not_set_the_default", "info=debug", Level::error, "zidivar_lib", false},
        FilterCase{"empty_text_shows_errors", "", Level::error, "zidivar_lib", true},
        FilterCase{"empty_text_hides_warnings", "", Level::warn, "zidivar_lib", false},
        FilterCase{"level_names_in_any_case", "WARN", Level::warn, "zidivar_lib", true},
        FilterCase{"off_shows_nothing", "off", Level::error, "zidivar_lib", false},
        FilterCase{"longest_target_wins", "zidivar_lib=error,zidivar_lib::settings=info", Level::info,
                   "zidivar_lib::settings", true},
        FilterCase{"shorter_target_still_covers_the_rest", "zidivar_lib=error,zidivar_lib::settings=info",
                   Level::info, "zidivar_lib::history", false},
        FilterCase{"repeated_target_replaces_the_first", "zidivar_lib=trace,zidivar_lib=error", Level::warn,
                   "zidivar_lib", false},
        FilterCase{"bad_level_piece_is_skipped_others_apply", "zidivar_lib=loud,warn", Level::warn, "zidivar_lib",
                   true},
        FilterCase{"too_many_slashes_leaves_the_error_default", "info/a/b", Level::warn, "zidivar_lib", false},
        FilterCase{"no_matching_directive_hides", "zidivar_lib::settings=info", Level::error, "other", false}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(FilterGrammarWarnings, EachInvalidPieceIsReportedInItsForm) {
  EXPECT_THAT(parse_filter("info/a/b").warnings, ElementsAre("invalid logging spec 'info/a/b' (too many '/'s)"));
  // A bad level is quoted alone and trimmed, while a piece with two equals signs is quoted whole.
  EXPECT_THAT(parse_filter("zidivar_lib= loud ,warn").warnings, ElementsAre("invalid logging spec 'loud'"));
  EXPECT_THAT(parse_filter("a=b=c").warnings, ElementsAre("invalid logging spec 'a=b=c'"));
  const auto bad_regex = parse_filter("info/[unclosed").warnings;
  ASSERT_EQ(bad_regex.size(), 1u);
  // Only the prefix is compared, since the rest describes the regex error.
  EXPECT_THAT(bad_regex[0], testing::StartsWith("invalid regex filter - "));
  // Blank pieces between or after commas are skipped without a warning.
  EXPECT_TRUE(parse_filter("info, ,zidivar_lib=debug,").warnings.empty());
}

// A single target can raise the maximum: warn as the default with debug for one target gives
// debug.
TEST(FilterGrammarWarnings, TheGlobalMaximumIsTheHighestLimit) {
  EXPECT_EQ(parse_filter("warn,zidivar_lib::settings=debug").filter.max_limit(), Level::debug);
  EXPECT_EQ(parse_filter("").filter.max_limit(), Level::error);
}

// Unlike level names in a spec, these words are case-sensitive; anything else, or no value, means
// automatic.
TEST(ColorStyle, OnlyTheExactWordsChooseAStyle) {
  EXPECT_EQ(parse_style("always"), ColorStyle::always);
  EXPECT_EQ(parse_style("never"), ColorStyle::never);
  EXPECT_EQ(parse_style("ALWAYS"), ColorStyle::automatic);
  EXPECT_EQ(parse_style(std::nullopt), ColorStyle::automatic);
}

// Lines handed to the diagnostic log by the logger under test.
struct SinkLine {
  Level level;
  std::string module;
  std::string message;
};
// Global because the logger is given a plain function, which cannot carry a pointer to the
// fixture.
std::vector<SinkLine> g_sunk;
void record_sink(Level level, std::string_view module, std::string_view message) {
  // Copies the views into strings, so the stored lines stay valid after the logger's call returns.
  g_sunk.push_back({level, std::string(module), std::string(message)});
}

class AppLoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    g_sunk.clear();
    console_ = std::tmpfile();
  }
  void TearDown() override { std::fclose(console_); }

  // Returns everything written so far. The flush and rewind are needed when switching the stream
  // from writing to reading, and the rewind makes each call start at the first line.
  std::string console_text() {
    std::fflush(console_);
    std::rewind(console_);
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, console_)) out.append(buf, n);
    return out;
  }

  // Color is off so that the text searches see no escape codes between the words.
  AppLogger make(const char* spec) {
    return AppLogger(parse_filter(spec).filter, ColorStyle::never, &record_sink, console_);
  }

  std::FILE* console_ = nullptr;
};

TEST_F(AppLoggerTest, InfoWarningAndErrorReachBothDebugReachesNeither) {
  AppLogger logger = make("info");
  for (Level level : {Level::error, Level::warn, Level::info, Level::debug}) {
    logger.log({level, "zidivar_lib::settings", "zidivar_lib::settings", "settings: a line"});
  }
  // The assertion stops the test before the indexing below could run past the end. The order
  // follows the loop, so index 2 is the info line.
  ASSERT_EQ(g_sunk.size(), 3u);
  EXPECT_EQ(g_sunk[2].level, Level::info);
  EXPECT_EQ(g_sunk[0].module, "zidivar_lib::settings");
  const std::string text = console_text();
  EXPECT_NE(text.find("ERROR zidivar_lib::settings] settings: a line"), std::string::npos);
  // Level names are padded to five columns, hence the two spaces after INFO.
  EXPECT_NE(text.find("INFO  zidivar_lib::settings]"), std::string::npos);
  EXPECT_EQ(text.find("DEBUG"), std::string::npos);
}

// Passing the filter is not enough for the diagnostic copy: the debug line is shown on the console
// but never reaches the sink. The info line falls under the default of warn and is dropped from
// both.
TEST_F(AppLoggerTest, DebugOfANamedTargetReachesTheConsoleOnly) {
  AppLogger logger = make("warn,zidivar_lib::settings=debug");
  logger.log({Level::debug, "zidivar_lib::settings", "zidivar_lib::settings", "settings: detail"});
  logger.log({Level::info, "zidivar_lib::history", "zidivar_lib::history", "history: dropped"});
  EXPECT_TRUE(g_sunk.empty());
  const std::string text = console_text();
  EXPECT_NE(text.find("settings: detail"), std::string::npos);
  EXPECT_EQ(text.find("history: dropped"), std::string::npos);
}

// The text after the slash is matched against the message. The error line passes the level but
// lacks "saved", so neither output gets it.
TEST_F(AppLoggerTest, TheMessageFilterDropsLinesEverywhere) {
  AppLogger logger = make("info/saved");
  logger.log({Level::info, "zidivar_lib::settings", "zidivar_lib::settings", "settings: saved"});
  logger.log({Level::error, "zidivar_lib::settings", "zidivar_lib::settings", "settings: failed"});
  ASSERT_EQ(g_sunk.size(), 1u);
  EXPECT_EQ(g_sunk[0].message, "settings: saved");
  EXPECT_EQ(console_text().find("failed"), std::string::npos);
}

// The sink receives the module path, not the target, which is present here and still not used in
// its place.
TEST_F(AppLoggerTest, ARecordWithoutModulePathIsUnknownInTheDiagnosticCopy) {
  AppLogger logger = make("info");
  logger.log({Level::warn, "zidivar_lib", std::nullopt, "a line"});
  ASSERT_EQ(g_sunk.size(), 1u);
  EXPECT_EQ(g_sunk[0].module, "(unknown)");
}

TEST_F(AppLoggerTest, ContinuationLinesAreIndented) {
  AppLogger logger = make("info");
  logger.log({Level::info, "t", "t", "first\nsecond"});
  EXPECT_NE(console_text().find("first\n    second\n"), std::string::npos);
}

}  // namespace
}  // namespace zidivar_lib::logging
