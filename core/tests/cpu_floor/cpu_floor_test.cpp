/*
 * Checks how missing processor features are found, worded and enforced. Feature sets are built by
 * hand and passed in with a function that says whether the program runs translated, so a refusal
 * can be tested on a processor that has everything. Refusals end the process, so those tests run
 * them in a child and match its exit status and stderr.
 */
#include "cpu_floor/cpu_floor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/death_style.h"
#include "support/temp_dir.h"

namespace zidivar_lib::cpu_floor {
namespace {

// Clears bit c for each code, so {2, 3, 4} turns off three bits of present. Codes must be below 8
// to have an effect, as present is one byte.
CpuFeatures without(std::initializer_list<std::uint8_t> codes) {
  CpuFeatures f = CpuFeatures::all();
  for (std::uint8_t c : codes) f.present = static_cast<std::uint8_t>(f.present & ~(1u << c));
  return f;
}

std::uint8_t native() { return 0; }
std::uint8_t translated() { return 1; }

TEST(ProcessorFloor, TheCursorYieldsEveryMissingFeatureOnceInCheckOrder) {
  // Listed out of order on purpose: the results follow required_features. The cursor keeps its
  // place between calls, and once at the end it goes on answering none_missing instead of starting
  // over.
  const CpuFeatures f = without({4, 2, 3});
  FeatureCursor cursor(required_features);
  EXPECT_EQ(cpu_missing_feature(cursor, f), 2);
  EXPECT_EQ(cpu_missing_feature(cursor, f), 3);
  EXPECT_EQ(cpu_missing_feature(cursor, f), 4);
  EXPECT_EQ(cpu_missing_feature(cursor, f), none_missing);
  EXPECT_EQ(cpu_missing_feature(cursor, f), none_missing);
  EXPECT_TRUE(missing_features(CpuFeatures::all()).empty());
}

TEST(ProcessorFloor, ThisMachinePassesTheFloor) {
  // The build and its tests run only on processors the speech engine supports.
  EXPECT_TRUE(missing_features(detected_features()).empty());
}

TEST(ProcessorFloor, TheRefusalTextNamesTheMissingFeatures) {
  const std::vector<std::uint8_t> missing = {2, 3, 4};
  EXPECT_EQ(processor_refusal_text(missing),
            "ZidiVar needs a newer processor. This computer's processor is missing features ZidiVar's speech "
            "recognition requires (AVX2, BMI2, FMA). ZidiVar will now close.");
}

TEST(ProcessorFloor, AFullProcessorPassesSilently) {
  testing::internal::CaptureStderr();
  // Has to return here; an exit would end the test program itself.
  enforce_processor_floor(CpuFeatures::all(), native);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ProcessorFloorDeathTest, AMissingFeatureIsRefusedWithStatusThree) {
  zidivar_test::ForkedDeathTests forked;
  // Parent and child must share this path, because the parent looks for the folder afterwards. A
  // child that ran the test body again from the top would create a TempDir of its own.
  zidivar_test::TempDir home;
  // The environment changes happen in the child, so later tests keep their own HOME and DISPLAY.
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("ZIDIVAR_LOG");
        enforce_processor_floor(without({2, 3, 4}), native);
      },
      testing::ExitedWithCode(3),
      "processor check: this processor lacks avx2 bmi2 fma, which the speech engine is compiled to use; ZidiVar "
      "will not start.*rosetta: this copy runs natively.*\\(AVX2, BMI2, FMA\\)");
  // The refusal starts the diagnostic log in the data folder, so the folder is there.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".local/share/in.tovu.zidivar"));
}

TEST(ProcessorFloorDeathTest, TranslatedTheAlertSaysToInstallTheOtherBuild) {
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        enforce_processor_floor(without({2}), translated);
      },
      testing::ExitedWithCode(3), "Apple Silicon Mac, and it cannot run on this Mac");
}

TEST(ProcessorFloorDeathTest, WithoutHomeTheRefusalStillLogsAndCreatesNoFolder) {
  zidivar_test::ForkedDeathTests forked;
  // The child makes this its working directory, so a data path wrongly built without HOME, and
  // therefore relative, would show up here as an entry.
  zidivar_test::TempDir cwd;
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        std::filesystem::current_path(cwd.path());
        enforce_processor_floor(without({5}), native);
      },
      testing::ExitedWithCode(3), "lacks f16c");
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

}  // namespace
}  // namespace zidivar_lib::cpu_floor
