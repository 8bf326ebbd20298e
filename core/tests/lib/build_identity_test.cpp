/*
 * Pins the wording of the build id for each tree state and for a missing commit, and the version,
 * id and feature replies of the running build.
 */
#include "lib/build_identity.h"

#include <gtest/gtest.h>

#include <regex>

namespace zidivar_lib {
namespace {

TEST(BuildIdentity, TheBuildIdTakesOneOfItsFourForms) {
  BuildIdentity id;
  id.commit = "4334bcc";
  id.tree = TreeState::clean;
  EXPECT_EQ(build_id_text(id), "4334bcc");
  id.tree = TreeState::dirty;
  EXPECT_EQ(build_id_text(id), "4334bcc + local changes");
  id.tree = TreeState::unknown;
  EXPECT_EQ(build_id_text(id), "4334bcc (changes unknown)");
  // The tree state is still unknown here, so this shows that a missing commit wins over the
  // suffix.
  id.commit.clear();
  EXPECT_EQ(build_id_text(id), "unknown");
}

TEST(BuildIdentity, TheCommandsAnswerFromTheBuild) {
  EXPECT_EQ(get_app_version(), "1.0.3");
  EXPECT_TRUE(std::regex_match(get_build_id(), std::regex(R"(build ([0-9a-f]{7}( \+ local changes| \(changes unknown\))?|unknown))")))
      << get_build_id();
  EXPECT_EQ(to_json(get_build_features()).dump(), R"({"ai_run":false})");
}

}  // namespace
}  // namespace zidivar_lib
