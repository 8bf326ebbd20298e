/*
 * Checks the start-up report on whether the program runs translated: the numeric answer, the text
 * chosen for it, and what the start does with it. The starts run in child processes, which must
 * exit with 0.
 */
#include "rosetta/rosetta.h"
#include "diag/diag.h"

#include <gtest/gtest.h>

#include "lib/logger.h"

namespace zidivar_lib::rosetta {
namespace {

TEST(TranslationCheck, LinuxAlwaysRunsNatively) { EXPECT_EQ(proc_translated(), 0); }

TEST(TranslationCheck, EachAnswerHasItsInformationText) {
  EXPECT_EQ(information_text(0), "rosetta: this copy runs natively");
  EXPECT_EQ(information_text(2), "rosetta: could not tell whether this copy runs translated");
  // A number outside the known answers reads as "could not tell".
  EXPECT_EQ(information_text(7), information_text(2));
  EXPECT_NE(information_text(1).find("running translated"), std::string_view::npos);
}

TEST(TranslationCheckDeathTest, ANativeStartLogsOneLineAndWarnsOfNothing) {
  // The pattern is anchored at both ends, so one extra line on standard error fails the test.
  EXPECT_EXIT(
      {
        ::unsetenv("ZIDIVAR_LOG");
        logging::init_logging(diag::log_intake());
        translation_check(0);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^[^\n]*INFO  zidivar_lib::rosetta\\] rosetta: this copy runs natively\n$");
}

TEST(TranslationCheckDeathTest, ATranslatedStartWarnsOnStandardErrorAndCarriesOn) {
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        logging::init_logging(diag::log_intake());
        translation_check(1);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "It will close when you start dictating");
}

}  // namespace
}  // namespace zidivar_lib::rosetta
