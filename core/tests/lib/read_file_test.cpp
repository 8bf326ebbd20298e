#include "lib/read_file.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, AFileOverItsReadersCapIsRefusedAsTooLarge) {
  zidivar_test::TempDir dir;
  const fs::path file = dir.path() / "data.json";
  zidivar_test::spit(file, "0123456789");
  EXPECT_EQ(read_file(file, 10).value(), "0123456789");
  const auto over = read_text_file(file, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, IoErrorKind::file_too_large);
  EXPECT_EQ(over.error().text(), "the file is larger than ZidiVar reads (1 MB)");
  // A file that reports no size (a pipe, /proc) is still stopped at the cap.
  EXPECT_EQ(read_file("/proc/self/status", 16).error().kind, IoErrorKind::file_too_large);
}

}  // namespace
}  // namespace zidivar_lib
