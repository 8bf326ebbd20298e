#include "platform/open_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;

class FakeFileManager : public platform::FileManager {
 public:
  explicit FakeFileManager(std::error_code failure = {}) : failure_(failure) {}
  std::expected<void, std::error_code> show_folder(const fs::path& folder) override {
    shown.push_back(folder);
    if (failure_) return std::unexpected(failure_);
    return {};
  }
  std::vector<fs::path> shown;

 private:
  std::error_code failure_;
};

TEST(OpenFolder, a_folder_manager_that_cannot_start_gives_the_refusal_text) {
  FakeFileManager works;
  EXPECT_TRUE(open_folder_in_file_manager("/data", "the data folder", works));
  EXPECT_EQ(works.shown, std::vector<fs::path>{"/data"});

  FakeFileManager broken(std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(open_folder_in_file_manager("/data", "the data folder", broken),
            std::unexpected(std::string("could not open file manager: No such file or directory (os error 2)")));
}

TEST(OpenFolder, the_helper_gets_a_folder_with_spaces_as_one_argument_and_no_shell) {
  zidivar_test::TempDir dir;
  const fs::path folder = dir.path() / "My Notes; $(touch pwned) *";
  fs::create_directories(folder);
  ASSERT_TRUE(platform::spawn_detached(ZIDIVAR_RECORD_ARGS, folder.native()));
  const fs::path record = folder / "args";
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(zidivar_test::slurp(record), std::string("1") + '\0' + folder.native());
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));

  EXPECT_EQ(platform::spawn_detached("zidivar-no-such-program", "x").error().value(), ENOENT);
}

}  // namespace
}  // namespace zidivar_lib
