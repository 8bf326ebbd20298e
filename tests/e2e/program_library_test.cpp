// The executable and the program library it opens from its own lib/ folder:
// without the right one it says so and ends, before any window.
#include <fcntl.h>
#include <spawn.h>

#include <filesystem>
#include <string>

#include "launch_fixture.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zidivar_test::slurp;

namespace {

// Gives every test its own copy of the executable in a folder under the test's home, beside a lib/
// folder that starts empty, so what a test puts in lib/ decides the outcome. The two refusal tests
// start the copy through run_install, which collects standard error; the last one starts it
// directly and looks for the main window.
class ProgramLibrary : public zidivar_test::LaunchTest {
 protected:
  fs::path install() const { return home_.path() / "opt" / "zidivar"; }
  fs::path library() const { return install() / "lib" / "libzidivar-program.so"; }
  bool alert_shown_ = false;

  void SetUp() override {
    LaunchTest::SetUp();
    // Makes the install folder as well, which the copy below needs.
    fs::create_directories(install() / "lib");
    fs::copy_file(ZIDIVAR_EXECUTABLE, install() / "zidivar");
  }

  // The exit status and what it wrote to standard error; with a display, the
  // program waits on its alert, which is looked for and then the program stopped.
  std::pair<std::optional<int>, std::string> run_install(bool display) {
    const fs::path errors = home_.path() / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> vars;
    // Without DISPLAY the program has no screen for an alert, so it ends by itself and leaves a
    // status to wait for.
    for (const std::string& var : env())
      if (display || !var.starts_with("DISPLAY=")) vars.push_back(var);
    zidivar_test::Process program({(install() / "zidivar").string()}, vars, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (display) {
      alert_shown_ = eventually([&] { return x_.run({"xdotool", "search", "--name", "^ZidiVar$"}) == 0; });
      // No status here, as the program still runs; its message must reach standard error before
      // the alert appears.
      return {std::nullopt, slurp(errors)};
    }
    const auto status = program.wait_for(zidivar_test::generous());
    // Read only after the wait, so the file holds all the program wrote before ending.
    return {status, slurp(errors)};
  }
};

TEST_F(ProgramLibrary, a_missing_library_ends_the_program_with_a_sentence_that_names_it) {
  const auto [status, errors] = run_install(false);
  EXPECT_EQ(status, 101);
  EXPECT_NE(errors.find("ZidiVar cannot start: "), std::string::npos) << errors;
  EXPECT_NE(errors.find("libzidivar-program.so cannot be read"), std::string::npos) << errors;
  EXPECT_FALSE(main_window(false)) << "a window opened without the program library";
}

TEST_F(ProgramLibrary, a_library_of_another_build_is_refused_with_an_alert) {
#ifndef ZIDIVAR_SCRIPTED_LIBRARY
  GTEST_SKIP() << "configured without -DZIDIVAR_SCRIPTED_RECOGNISER=ON: no second build's library";
#else
  // Copied under the expected file name, so the library is found and only its build differs.
  fs::copy_file(ZIDIVAR_SCRIPTED_LIBRARY, library());
  const std::string errors = run_install(true).second;
  EXPECT_TRUE(alert_shown_) << "no alert on the display";
  EXPECT_NE(errors.find("libzidivar-program.so belongs to another build of ZidiVar than this program"),
            std::string::npos)
      << errors;
#endif
}

TEST_F(ProgramLibrary, an_unpacked_install_with_its_library_starts) {
  // This library comes from the lib/ folder beside the very executable that SetUp copied, so the
  // two belong together.
  fs::copy_file(fs::path(ZIDIVAR_EXECUTABLE).parent_path() / "lib" / "libzidivar-program.so", library());
  introduced_profile();
  zidivar_test::Process program({(install() / "zidivar").string()}, env());
  EXPECT_TRUE(eventually([&] { return main_window(true); }, 30s)) << "no main window from the unpacked install";
  EXPECT_FALSE(program.poll()) << "the program ended by itself";
}

}  // namespace
