/*
 * Checks the version rules that decide whether a release should replace the running program. Texts
 * go through parse_semver, and the parsed pairs go to compare_release_versions, whose last
 * argument says whether pre-releases are acceptable. The final test passes raw text to
 * record_version_is_newer, so parsing and comparison are covered together.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace zidivar_lib::updater {
namespace {

TEST(ReleaseVersions, newer_by_semver_precedence_never_a_pre_release_build_metadata_ignored) {
  struct Case {
    const char* running;
    const char* release;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.3", "1.0.4", true},        {"1.0.3", "1.1.0", true},          {"1.0.3", "2.0.0", true},
      {"1.0.3", "1.0.3", false},       {"1.0.3", "1.0.3+build.7", false}, {"1.0.3", "1.0.2", false},
      {"1.0.3", "1.0.4-rc.1", false},  {"1.0.4-rc.1", "1.0.4", true},     {"1.9.0", "1.10.0", true},
      {"1.0.10", "1.0.9", false},      {"1.0.4-rc.1", "1.0.4-rc.2", false},
  };
  for (const Case& c : cases) {
    bool ran = false;
    // Both parses are dereferenced unchecked, so a row added to the table must hold complete
    // semantic versions. The out flag starts false for each row, which makes the check below prove
    // that this very call set it.
    EXPECT_EQ(compare_release_versions(*parse_semver(c.running), *parse_semver(c.release), ran, false), c.newer)
        << c.running << " -> " << c.release;
    EXPECT_TRUE(ran);
  }
}

TEST(ReleaseVersions, pre_release_precedence_when_pre_releases_are_accepted) {
  // alpha < alpha.1 < alpha.beta < beta < beta.2 < beta.11 < rc.1 < release
  const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    bool ran = false;
    EXPECT_TRUE(compare_release_versions(*parse_semver(order[i]), *parse_semver(order[i + 1]), ran, true)) << order[i];
    // The swapped pair must say no, so a comparison that accepted everything would fail here.
    // Identifiers compare as numbers where they are numeric: beta.2 stays below beta.11.
    EXPECT_FALSE(compare_release_versions(*parse_semver(order[i + 1]), *parse_semver(order[i]), ran, true));
  }
}

TEST(ReleaseVersions, only_whole_semantic_versions_parse) {
  for (const char* text : {"1.0", "v1.0.4", "1.0.4.5", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "", "1..0"})
    EXPECT_FALSE(parse_semver(text)) << text;
  for (const char* text : {"0.0.0", "1.2.3-beta.1+b7", "10.20.30+meta-data"}) EXPECT_TRUE(parse_semver(text)) << text;
}

TEST(ReleaseVersions, a_kept_record_is_newer_only_as_a_whole_release_version_above_the_running_one) {
  EXPECT_TRUE(record_version_is_newer("1.0.4", "1.0.3", false));
  for (const char* text : {"1.0.3", "1.0.2", "v1.0.4", "1.1", "1.0.4-rc.1"})
    EXPECT_FALSE(record_version_is_newer(text, "1.0.3", false)) << text;
}

}  // namespace
}  // namespace zidivar_lib::updater
