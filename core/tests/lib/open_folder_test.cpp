#include "platform/open_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/log_capture.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zidivar_lib {
namespace {

namespace fs = std::filesystem;
using zidivar_test::LogCapture;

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
  zidivar_test::wait_until([&] { return fs::exists(record); });
  EXPECT_EQ(zidivar_test::slurp(record), std::string("1") + '\0' + folder.native());
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));

  EXPECT_EQ(platform::spawn_detached("zidivar-no-such-program", "x").error().value(), ENOENT);
}

// The real desktop file manager on a desktop where no program is set to open
// folders (empty data and config folders), with a stand-in for xdg-open that
// answers as the real one does.
class DesktopFileManager : public testing::Test {
 protected:
  static constexpr const char* names[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};
  void SetUp() override {
    ASSERT_TRUE(LogCapture::active());
    for (const char* name : names) {
      if (const char* was = std::getenv(name)) saved.emplace_back(name, was);
      const fs::path empty = dir.path() / name;
      fs::create_directories(empty);
      ::setenv(name, empty.c_str(), 1);
    }
  }
  // The tests after these find the environment as it was.
  void TearDown() override {
    for (const char* name : names) ::unsetenv(name);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved;
  fs::path opener(std::string_view body) {
    const fs::path script = dir.path() / ("opener" + std::to_string(++openers));
    zidivar_test::spit(script, "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  zidivar_test::TempDir dir;
  int openers = 0;
};

TEST_F(DesktopFileManager, a_launch_that_fails_is_refused_with_a_sentence_and_never_logged_as_opened) {
  struct Case {
    std::string opener;  // a script body, or a program that does not exist
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"exit 3", "could not open file manager: no program on this computer is set to open folders"},
      {"exit 4", "could not open file manager: the program that opens folders reported a failure"},
      {"kill -9 $$", "could not open file manager: the program that opens folders reported a failure"},
      {"", "could not open file manager: No such file or directory (os error 2)"},
      {"exit 0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opener);
    LogCapture::clear();
    const std::string program = c.opener.empty() ? (dir.path() / "no-such-opener").string() : opener(c.opener).string();
    auto manager = platform::make_desktop_file_manager(program);
    const auto shown = open_folder_in_file_manager(dir.path(), "the notes folder", *manager);
    if (!c.refusal) {
      EXPECT_TRUE(shown);
      EXPECT_TRUE(LogCapture::contains("opened in file manager: the notes folder"));
      continue;
    }
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), *c.refusal);
    EXPECT_FALSE(LogCapture::contains("opened in file manager"));
    EXPECT_TRUE(LogCapture::contains("could not show the notes folder in a file manager: " +
                                     c.refusal->substr(std::string_view("could not open file manager: ").size())));
  }
}

// An opener that found a file manager may stay until that one closes: its
// silence is taken as the folder opening, and it is not waited for.
TEST_F(DesktopFileManager, an_opener_still_running_is_taken_as_opening_the_folder) {
  const fs::path gate = dir.path() / "gate";
  const fs::path ended = dir.path() / "ended";
  auto manager = platform::make_desktop_file_manager(
      opener("while [ ! -e '" + gate.native() + "' ]; do sleep 0.05; done; : > '" + ended.native() + "'").string());
  EXPECT_TRUE(open_folder_in_file_manager(dir.path(), "the notes folder", *manager));
  // Let it end before its folder goes, or it would wait for the gate for ever.
  zidivar_test::spit(gate, "");
  EXPECT_TRUE(zidivar_test::wait_until([&] { return fs::exists(ended); }));
}

}  // namespace
}  // namespace zidivar_lib
